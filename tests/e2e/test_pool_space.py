"""The storage seam's contract test (tests/unit/storage_space_test.cc) on a pool of a real Ceph cluster."""

import os
import shutil
import subprocess
import tempfile

import pytest

from ceph_cluster import CephCluster
from tools import bin_dir

TEST_BINARY = bin_dir().parent / "tests" / "storage_space_test"
POOL = "spaces"


@pytest.fixture(scope="module")
def cluster():
    folder = tempfile.mkdtemp(prefix="ceph", dir="/tmp")
    try:
        with CephCluster(folder) as running:
            running.create_pool(POOL)
            yield running
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_pool_space_keeps_the_storage_seams_promises(cluster):
    key = cluster.add_client("spaces", pool=POOL)
    env = dict(os.environ, KR_TEST_CEPH_CONF=str(cluster.conf), KR_TEST_CEPH_POOL=POOL,
               KR_TEST_CEPH_USER="spaces", KR_TEST_CEPH_KEY=key)
    completed = subprocess.run([str(TEST_BINARY), "--gtest_filter=Pool/*"], capture_output=True, env=env,
                               timeout=600, check=False)
    out = completed.stdout.decode(errors="replace")
    err = completed.stderr.decode(errors="replace")
    assert completed.returncode == 0, f"{out}\n{err}\n{cluster.log_tail()}"
    assert "[  SKIPPED ]" not in out, out
    # librados writes nothing of its own, and never the key.
    assert err == ""
    assert key not in out
