"""Tree helpers the services' Python checks share (the diff checks import it too)."""
import os
import shutil


def remove_case_twins(root):
    """Of the names of a folder that differ only in case, keeps the first in byte order."""
    for d, dirs, files in os.walk(root):
        seen = set()
        for n in sorted(dirs + files):
            if n.lower() not in seen:
                seen.add(n.lower())
                continue
            full = os.path.join(d, n)
            if os.path.isdir(full) and not os.path.islink(full):
                shutil.rmtree(full)
                dirs.remove(n)
            else:
                os.remove(full)
