"""What a container's tree holds, entry by entry, to check that a restore gives back exactly what was backed
up: contents, kinds, modes, numeric owners, times, link targets, hard links, holes, device numbers and extended
attributes."""

import hashlib
import os
import stat
from pathlib import Path


def _digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def _xattrs(path):
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError:
        return {}
    return {name: os.getxattr(path, name, follow_symlinks=False) for name in sorted(names)}


def snapshot(root, with_directory_times=True):
    """Each entry under `root` by its relative path: a dict of what a restore must give back. Hard links are
    recorded as the sorted group of paths that share the inode; a regular file's holes as its allocated size
    being well below its length."""
    root = Path(root)
    top = os.lstat(root)
    entries = {".": {"mode": stat.S_IMODE(top.st_mode), "owner": (top.st_uid, top.st_gid)}}
    if with_directory_times:
        entries["."]["mtime_ns"] = top.st_mtime_ns
    inodes = {}
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs) + sorted(files):
            path = Path(folder) / name
            relative = str(path.relative_to(root))
            st = os.lstat(path)
            entry = {"kind": stat.S_IFMT(st.st_mode), "mode": stat.S_IMODE(st.st_mode), "owner": (st.st_uid, st.st_gid),
                     "xattrs": _xattrs(path)}
            if not stat.S_ISDIR(st.st_mode) or with_directory_times:
                entry["mtime_ns"] = st.st_mtime_ns
            if stat.S_ISREG(st.st_mode):
                entry["size"] = st.st_size
                entry["sha256"] = _digest(path)
                entry["sparse"] = st.st_blocks * 512 < st.st_size // 2
                if st.st_nlink > 1:
                    inodes.setdefault(st.st_ino, []).append(relative)
            elif stat.S_ISLNK(st.st_mode):
                entry["target"] = os.readlink(path)
            elif stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
                entry["rdev"] = (os.major(st.st_rdev), os.minor(st.st_rdev))
            entries[relative] = entry
    for group in inodes.values():
        for relative in group:
            entries[relative]["links"] = sorted(group)
    return entries


def differences(expected, actual):
    """Readable lines naming every entry that is missing, extra or different; empty when the trees match."""
    lines = [f"missing: {p}" for p in sorted(expected.keys() - actual.keys())]
    lines += [f"extra: {p}" for p in sorted(actual.keys() - expected.keys())]
    for path in sorted(expected.keys() & actual.keys()):
        for key in sorted(expected[path].keys() | actual[path].keys()):
            if expected[path].get(key) != actual[path].get(key):
                lines.append(f"{path}: {key} {expected[path].get(key)!r} != {actual[path].get(key)!r}")
    return lines


def can_make_devices(folder):
    """Whether this process may make device nodes in the folder (root outside a restricted namespace)."""
    probe = Path(folder) / ".devprobe"
    try:
        os.mknod(probe, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
    except OSError:
        return False
    probe.unlink()
    return True


def can_set_xattrs(folder):
    probe = Path(folder) / ".xattrprobe"
    probe.write_bytes(b"")
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        probe.unlink()


def fill_rich_tree(private):
    """Writes a tree with every kind of entry and attribute a restore must keep into an existing folder."""
    private = Path(private)
    (private / "etc").mkdir()
    (private / "etc" / "hosts").write_text("127.0.0.1 localhost\n")
    os.chmod(private / "etc" / "hosts", 0o640)
    (private / "etc" / "shadow").write_text("root:*:19000::::::\n")
    os.chmod(private / "etc" / "shadow", 0o600)
    os.chown(private / "etc" / "shadow", 0, 42)
    (private / "home" / "user").mkdir(parents=True)
    (private / "home" / "user" / "notes.txt").write_text("notes\n" * 1000)
    os.chown(private / "home" / "user", 1000, 1000)
    os.chown(private / "home" / "user" / "notes.txt", 1000, 1000)
    (private / "bin").mkdir()
    (private / "bin" / "tool").write_bytes(os.urandom(300000))
    os.chmod(private / "bin" / "tool", 0o4755)
    (private / "tmp").mkdir()
    os.chmod(private / "tmp", 0o1777)
    os.symlink("etc/hosts", private / "hosts.link")
    os.symlink("/nowhere/at/all", private / "dangling")
    os.link(private / "etc" / "hosts", private / "hosts.hard")
    with open(private / "sparse.img", "wb") as f:
        f.seek(64 << 20)
        f.write(b"end")
        f.seek(0)
        f.write(b"start")
    os.mkfifo(private / "fifo")
    (private / "empty").mkdir()
    (private / "utf8 näme ✓.txt").write_text("ü\n")
    if can_set_xattrs(private):
        os.setxattr(private / "etc" / "hosts", "user.origin", b"backup test")
        os.setxattr(private / "home", "user.dir", b"\x00\x01binary")
    if can_make_devices(private):
        (private / "dev").mkdir()
        os.mknod(private / "dev" / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.mknod(private / "dev" / "loop9", 0o660 | stat.S_IFBLK, os.makedev(7, 9))
    # Times in the past, to the nanosecond, the folders' last.
    for folder, dirs, files in os.walk(private, topdown=False):
        for name in files + dirs:
            os.utime(Path(folder) / name, ns=(1600000000_123456789, 1600000000_987654321), follow_symlinks=False)
    os.utime(private, ns=(1600000000_000000001, 1600000000_000000002))
