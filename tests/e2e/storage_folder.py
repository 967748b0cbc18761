"""Reads a backup storage folder as an administrator would check it by hand: the catalogue with sqlite3,
the archives with GNU tar. Writes records no agent makes through the engine's own catalogue code."""

import json
import sqlite3
import subprocess
from pathlib import Path

from agents import TEST_BIN


class StorageFolder:
    def __init__(self, path):
        self.path = Path(path)

    def backups(self):
        """The catalogue's records as dicts, oldest first."""
        catalogue = self.path / "catalogue.db"
        if not catalogue.exists():
            return []
        with sqlite3.connect(f"file:{catalogue}?mode=ro", uri=True) as db:
            db.row_factory = sqlite3.Row
            return [dict(row) for row in db.execute("SELECT * FROM backups ORDER BY created, seq")]

    def seed(self, records):
        """Inserts catalogue records (dicts of the catalogue's fields, see tests/catalogue_seed.cc) without data."""
        lines = "".join(json.dumps(record) + "\n" for record in records)
        completed = subprocess.run([str(TEST_BIN / "catalogue_seed"), str(self.path)], input=lines, text=True,
                                   capture_output=True, check=False)
        assert completed.returncode == 0, completed.stderr

    def archive(self, backup_id):
        folder = self.path / "data" / backup_id
        for name in ("archive.tar.zst", "archive.tar"):
            if (folder / name).exists():
                return folder / name
        raise AssertionError(f"no archive for {backup_id} in {folder}")

    def members(self, backup_id):
        """The archive's entry names as `tar -t` lists them, without the root and without trailing slashes."""
        archive = self.archive(backup_id)
        flags = ["--zstd"] if archive.suffix == ".zst" else []
        listed = subprocess.run(["tar", *flags, "-tf", str(archive)], capture_output=True, text=True, check=True)
        names = {line.rstrip("/") for line in listed.stdout.splitlines()}
        return names - {".", ""}

    def extract(self, backup_id, into):
        archive = self.archive(backup_id)
        flags = ["--zstd"] if archive.suffix == ".zst" else []
        Path(into).mkdir(parents=True, exist_ok=True)
        subprocess.run(["tar", *flags, "--xattrs", "--acls", "--numeric-owner", "-xpf", str(archive), "-C",
                        str(into)], check=True, capture_output=True)

    def data_folders(self):
        """Every name in data/, listed or not (leftovers of an interrupted backup included)."""
        data = self.path / "data"
        return sorted(p.name for p in data.iterdir()) if data.exists() else []
