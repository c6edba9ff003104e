# Timing helpers shared by the bench scripts; sourced, not run. Needs W (a work folder).
#
#   measure KEY PREP CMD  runs PREP then CMD once to warm the cache, then three timed runs
#                         (/usr/bin/time, PREP before each, outside the timing); SEC[KEY] is
#                         the fastest run's wall seconds (or "ERROR(rc)"), RSS[KEY] its peak
#                         resident memory in KB.
#   ratio A B             A/B with two decimals, "-" unless both are numbers.
#   verdict RATIO [MAX]   "ok" when RATIO <= MAX (default 1.2), else "MISS".
#   q TEXT                TEXT quoted for bash -c.

declare -A SEC RSS
measure() {
  local key=$1 prep=$2 cmd=$3 rc=0 run best="" mem=- s m
  for run in warm 1 2 3; do
    bash -c "$prep"; rc=0
    /usr/bin/time -f "%e %M" -o "$W/time.txt" bash -c "$cmd" >"$W/$key.out" 2>&1 || rc=$?
    if ((rc)); then
      echo "  $key failed (exit $rc): $(tail -n 3 "$W/$key.out" | tr '\n' ' ' | head -c 300)" >&2
      break
    fi
    [[ $run == warm ]] && continue
    read -r s m < <(tail -n 1 "$W/time.txt")
    if [[ -z $best ]] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$s mem=$m
    fi
  done
  if ((rc)); then SEC[$key]="ERROR($rc)" RSS[$key]=-; else SEC[$key]=$best RSS[$key]=$mem; fi
}
ratio() {
  [[ $1 =~ ^[0-9.]+$ && $2 =~ ^[0-9.]+$ ]] || { echo -; return; }
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}
verdict() {
  [[ $1 =~ ^[0-9.]+$ ]] || { echo -; return; }
  awk -v r="$1" -v max="${2:-1.2}" 'BEGIN { print (r <= max) ? "ok" : "MISS" }'
}
q() { printf '%q' "$1"; }
