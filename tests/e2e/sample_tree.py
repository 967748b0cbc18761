"""A container tree with every kind of entry and attribute a restore must give back, for the tools' end-to-end
tests; compare trees with tree_snapshot."""

import os
import stat
from pathlib import Path


def is_sparse(path):
    """Whether the file holds holes: far fewer blocks allocated than its length."""
    info = os.lstat(path)
    return info.st_blocks * 512 < info.st_size // 2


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
