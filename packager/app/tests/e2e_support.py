"""What the end-to-end scripts of Packager share: running the program with no display, and
writing and reading small trees. Each script sets PACKAGER before its tests run."""
import os
import subprocess

PACKAGER = None


def run(*args, cwd):
    """Runs Packager with no display; gives the exit code and standard output."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    p = subprocess.run([PACKAGER, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root):
    out = {}
    for here, _, names in os.walk(root):
        for name in names:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


def header(path):
    """The package header: its first 172 bytes."""
    with open(path, "rb") as f:
        return f.read(172)
