"""Everything a restore must bring back of a tree, read without following symlinks, so that two trees can be
compared as a whole: each entry's kind, contents, permission bits, numeric owner, modification time, symlink
target, device number, extended attributes and which entries are hard links of one another."""

import hashlib
import os
import stat
from pathlib import Path


def _xattrs(path):
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError:
        return ()
    return tuple(sorted((name, os.getxattr(path, name, follow_symlinks=False)) for name in names))


def _contents(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def snapshot(root, with_root_times=True):
    """{tree path: description} of every entry under root ("." is root itself). Hard links show as the set
    of paths that share the entry's file."""
    root = Path(root)
    entries = {}
    by_inode = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files + ([] if folder != str(root) else ["."]):
            path = Path(folder) / name if name != "." else root
            info = os.lstat(path)
            relative = "." if path == root else str(path.relative_to(root))
            kind = stat.S_IFMT(info.st_mode)
            entry = {
                "kind": kind,
                "mode": stat.S_IMODE(info.st_mode),
                "owner": (info.st_uid, info.st_gid),
                "xattrs": _xattrs(path),
            }
            if kind != stat.S_IFDIR or with_root_times or relative != ".":
                entry["mtime"] = info.st_mtime_ns
            if stat.S_ISREG(info.st_mode):
                entry["size"] = info.st_size
                entry["contents"] = _contents(path)
                if info.st_nlink > 1:
                    by_inode.setdefault((info.st_dev, info.st_ino), []).append(relative)
            elif stat.S_ISLNK(info.st_mode):
                entry["target"] = os.readlink(path)
            elif stat.S_ISCHR(info.st_mode) or stat.S_ISBLK(info.st_mode):
                entry["rdev"] = info.st_rdev
            entries[relative] = entry
    for paths in by_inode.values():
        for path in paths:
            entries[path]["links"] = tuple(sorted(paths))
    return entries


def diff(expected, actual):
    """The paths whose descriptions differ, each with both sides: empty when the trees are the same."""
    return {path: (expected.get(path), actual.get(path)) for path in set(expected) | set(actual)
            if expected.get(path) != actual.get(path)}
