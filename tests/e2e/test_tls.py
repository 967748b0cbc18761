"""TLS on the agents' TCP connections and the node identities the tools pin in their known-nodes file."""

import hashlib
import select
import shutil
import socket
import ssl
import subprocess
import threading

import pytest

from agents import group_init, write_container
from relay import Relay
from storage_folder import StorageFolder
from tools import run_tool


def view_folder(storage_address):
    return run_tool("krabackup", ["--storage", storage_address, "--view-folder", "localhost"])


def folder_lines(path):
    return f" path = {path}\n login = \n".encode()


def fingerprint(certificate_path):
    der = ssl.PEM_cert_to_DER_cert(certificate_path.read_text())
    return "SHA256:" + hashlib.sha256(der).hexdigest()


def test_a_relay_on_the_path_sees_no_secret(agents):
    agents.local()
    storage = agents.remote(users={"admin": "s3cret-Pw"})
    relay_ip = agents.reserve_ip()
    relay = Relay(relay_ip, storage.ip)
    try:
        result = view_folder(f"admin:s3cret-Pw@{relay_ip}")
    finally:
        relay.close()
    assert result == (b"", folder_lines(storage.root / "backups"), 0)
    assert relay.streams
    for stream in relay.streams:
        # Each connection opens with a TLS handshake record; neither the login nor the password passes.
        assert bytes(stream[:2]) == b"\x16\x03"
        assert b"s3cret-Pw" not in stream and b"admin" not in stream


def test_a_socket_put_in_place_of_the_relays_is_sent_nothing(agents):
    agents.local()
    storage = agents.remote(users={"admin": "s3cret-Pw"})
    assert view_folder(f"admin:s3cret-Pw@{storage.ip}")[2] == 0
    # The relay's folder moved aside under the running agent, and a listener of someone else's in its place.
    relay_folder = storage.runtime_dir / "tcp"
    relay_folder.rename(storage.runtime_dir / "tcp.moved")
    relay_folder.mkdir()
    received = bytearray()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as fake:
        fake.bind(str(relay_folder / "grpc.sock"))
        fake.listen()
        fake.settimeout(0.2)

        stop = threading.Event()

        def serve():
            while not stop.is_set():
                try:
                    connection, _ = fake.accept()
                except TimeoutError:
                    continue
                with connection:
                    connection.settimeout(2)
                    try:
                        while chunk := connection.recv(65536):
                            received.extend(chunk)
                    except OSError:
                        pass

        thread = threading.Thread(target=serve)
        thread.start()
        try:
            result = view_folder(f"admin:s3cret-Pw@{storage.ip}")
        finally:
            stop.set()
            thread.join()
    assert result[2] != 0
    assert bytes(received) == b""
    assert f"refusing to relay a client to {relay_folder}/grpc.sock: it is served by process " in storage.log()


def test_the_first_connection_pins_the_node_and_its_key_is_private(agents, known_nodes):
    agents.local()
    storage = agents.remote(users={"admin": "s3cret-Pw"})
    assert (storage.root / "tls.key").stat().st_mode & 0o777 == 0o600
    assert view_folder(f"admin:s3cret-Pw@{storage.ip}") == (b"", folder_lines(storage.root / "backups"), 0)
    pinned = f"{storage.ip} {fingerprint(storage.root / 'tls.crt')}\n"
    assert known_nodes.read_text() == pinned
    # Later connections find the node as it was pinned and add nothing.
    assert view_folder(f"admin:s3cret-Pw@{storage.ip}")[2] == 0
    assert known_nodes.read_text() == pinned


@pytest.mark.parametrize("strict_by", ["line", "variable"])
def test_strict_checking_refuses_an_unknown_node_until_it_is_pinned(agents, known_nodes, monkeypatch, strict_by):
    agents.local()
    storage = agents.remote(users={"admin": "s3cret-Pw"})
    own = fingerprint(storage.root / "tls.crt")
    # The agent says its identity at start, for the administrator to pin beforehand.
    assert f"kragent: TLS identity of this node: {own}\n" in storage.log()
    if strict_by == "line":
        known_nodes.write_text("@strict\n")
    else:
        monkeypatch.setenv("KRL_STRICT_NODES", "1")
    refused = (f'Can\'t initialize connection: node {storage.ip} is not in {known_nodes} (it presents {own}); '
               f'strict checking is on: once you have checked that fingerprint, add the line "{storage.ip} {own}" '
               "there\n")
    assert view_folder(f"admin:s3cret-Pw@{storage.ip}") == (b"", refused.encode(), 1)
    # Nothing was recorded.
    assert (known_nodes.read_text() if known_nodes.exists() else "") == ("@strict\n" if strict_by == "line" else "")
    with known_nodes.open("a") as file:
        file.write(f"{storage.ip} {own}\n")
    assert view_folder(f"admin:s3cret-Pw@{storage.ip}") == (b"", folder_lines(storage.root / "backups"), 0)


def test_a_changed_identity_is_refused_until_its_line_is_deleted(agents, known_nodes):
    agents.local()
    storage = agents.remote(users={"admin": "s3cret-Pw"})
    assert view_folder(f"admin:s3cret-Pw@{storage.ip}")[2] == 0
    # The node comes back with a new key and certificate, as another machine on its address would.
    storage.stop()
    (storage.root / "tls.key").unlink()
    (storage.root / "tls.crt").unlink()
    storage.start()
    new = fingerprint(storage.root / "tls.crt")
    refused = (f"Can't initialize connection: the identity of node {storage.ip} has changed (it now presents "
               f"{new}); if the change is expected, delete the line of {storage.ip} in {known_nodes}\n")
    assert view_folder(f"admin:s3cret-Pw@{storage.ip}") == (b"", refused.encode(), 1)
    known_nodes.write_text("")
    assert view_folder(f"admin:s3cret-Pw@{storage.ip}") == (b"", folder_lines(storage.root / "backups"), 0)
    assert known_nodes.read_text() == f"{storage.ip} {new}\n"


def make_ca_signed(folder, ip):
    """A CA (ca.crt) and a node certificate it signed for the address (node.crt, node.key) in folder."""
    folder.mkdir(parents=True, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=test CA", "-days", "2")
    openssl("req", *curve, "-keyout", "node.key", "-out", "node.csr", "-subj", "/CN=kragent")
    (folder / "san.ext").write_text(f"subjectAltName=DNS:kragent,IP:{ip}\n")
    openssl("x509", "-req", "-in", "node.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "node.crt", "-days", "2", "-extfile", "san.ext")
    (folder / "node.key").chmod(0o600)
    return folder


def test_a_ca_signed_setup_backs_up_to_a_remote_storage(agents, tmp_path, known_nodes):
    ip = agents.reserve_ip()
    pki = make_ca_signed(tmp_path / "pki", ip)
    source = agents.local(node_conf={"NAME": "hn1", "TLS_CA": str(pki / "ca.crt")}, start=False)
    write_container(source.root, 101, {})
    (source.root / "containers" / "101" / "private" / "file").write_text("data\n")
    source.start()
    conf = {"NAME": "store", "ADDRESSES": ip, "TLS_CERTIFICATE": str(pki / "node.crt"),
            "TLS_KEY": str(pki / "node.key")}
    storage = agents.remote(ip=ip, users={"admin": "s3cret-Pw"}, node_conf=conf)
    # The tool too checks the nodes against the CA, and pins none.
    known_nodes.write_text(f"@ca {pki / 'ca.crt'}\n")
    result = run_tool("krabackup", ["-q", "--storage", f"admin:s3cret-Pw@{ip}", "localhost", "-e", "101"])
    assert result == (b"Starting backup operation for node 'hn1'...\n"
                      b"Backup operation for node 'hn1' was finished successfully.\n\n", b"", 0)
    assert not (storage.root / "tls.key").exists()
    assert len(StorageFolder(storage.root / "backups").backups()) == 1
    assert known_nodes.read_text() == f"@ca {pki / 'ca.crt'}\n"
    # A node with a certificate of its own is no node the CA vouches for.
    lone = agents.remote(users={"admin": "s3cret-Pw"})
    refused = (f"Can't initialize connection: node {lone.ip} presents a certificate "
               f"({fingerprint(lone.root / 'tls.crt')}) that the CA {pki / 'ca.crt'} named in {known_nodes} did "
               "not sign\n")
    assert view_folder(f"admin:s3cret-Pw@{lone.ip}") == (b"", refused.encode(), 1)


def test_an_agent_refuses_a_storage_server_with_another_identity(agents):
    storage = agents.remote(users={"admin": "s3cret-Pw"})
    source = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(source.root, 101, {})
    (source.root / "containers" / "101" / "private" / "file").write_text("data\n")
    source.start()
    assert run_tool("krabackup", ["-q", "--storage", f"admin:s3cret-Pw@{storage.ip}", "localhost", "-e",
                                  "101"]).status == 0
    backup_id = StorageFolder(storage.root / "backups").backups()[-1]["id"]
    root = source.probe("login").login["root_eid"]
    real = fingerprint(storage.root / "tls.crt")
    other = "SHA256:" + "0" * 64
    refusals = [
        (other, (-1, f"can't reach the storage server {storage.ip}: it presents another identity ({real}, not "
                     f"{other})")),
        ("", (-9, f"can't reach the storage server {storage.ip}: its identity (certificate fingerprint) is "
                  "unknown")),
    ]
    for expected, error in refusals:
        result = source.probe("restore", backup_id, root, "--ctid", "101", "--storage", storage.ip, "admin",
                              "s3cret-Pw", "--storage-fingerprint", expected)
        assert result.error == error, expected
    result = source.probe("restore", backup_id, root, "--ctid", "101", "--storage", storage.ip, "admin",
                          "s3cret-Pw", "--storage-fingerprint", real)
    assert result.rc == 0, result


class Interceptor(Relay):
    """A relay that ends the clients' TLS with a certificate of its own and reaches the agent over TLS in
    turn: a machine that took over a node's address and passes on what it is sent."""

    def __init__(self, ip, target_ip, certificate, key):
        self._inward = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._inward.load_cert_chain(certificate, key)
        self._inward.set_alpn_protocols(["h2"])
        self._outward = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self._outward.check_hostname = False
        self._outward.verify_mode = ssl.CERT_NONE
        self._outward.set_alpn_protocols(["h2"])
        super().__init__(ip, target_ip)

    def _accept(self):
        while True:
            try:
                raw, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(raw,), daemon=True).start()

    def _serve(self, raw):
        try:
            client = self._inward.wrap_socket(raw, server_side=True)
            upstream = self._outward.wrap_socket(socket.create_connection(self.target), server_hostname="kragent")
        except OSError:
            raw.close()
            return
        threading.Thread(target=self._duplex, args=(client, upstream), daemon=True).start()

    @staticmethod
    def _duplex(one, other):
        """Both directions on one thread: a TLS socket may not be read on one thread while another writes it."""
        ends = {one: other, other: one}
        try:
            while True:
                ready = [end for end in ends if end.pending()] or select.select(list(ends), [], [])[0]
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    ends[end].sendall(data)
        except OSError:
            pass
        finally:
            for end in ends:
                end.close()


def test_a_group_member_that_presents_another_identity_is_refused(agents, tmp_path):
    master_ip, member_ip, taken_ip = (agents.reserve_ip() for _ in range(3))
    key = group_init(agents.node_root("master"))
    agents.node_root("m1").mkdir()
    shutil.copy(key, agents.node_root("m1") / "group.key")
    agents.remote("m1", ip=member_ip, node_conf={"NAME": "m1", "ADDRESSES": member_ip, "GROUP_MASTER": master_ip,
                                                 "GROUP_MEMBERS": f"{master_ip} {member_ip}"})
    # The master knows the member by an address that another machine has taken over; that machine passes
    # the master's proof on to the real member, which accepts it. It is there before the master starts, so
    # that the master's first word with the member (the only failure it logs) goes through it.
    impostor = make_ca_signed(tmp_path / "impostor", taken_ip)
    interceptor = Interceptor(taken_ip, member_ip, impostor / "node.crt", impostor / "node.key")
    try:
        master = agents.local("master", listen=[master_ip], node_conf={
            "NAME": "master", "ADDRESSES": master_ip, "GROUP_MEMBERS": f"{master_ip} {taken_ip}"})
        eids = master.probe("server_group_list", "generic").success["eid_list"]["eids"]
    finally:
        interceptor.close()
    assert eids == [master.probe("login").login["root_eid"]]
    refused = (f"server group member {taken_ip} can't be reached: it presents an identity "
               f"({fingerprint(impostor / 'node.crt')}) the server group does not vouch for")
    assert refused in master.log()
