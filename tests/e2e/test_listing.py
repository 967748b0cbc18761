"""krarestore -l: the backups of real storage folders, made by krabackup or written into the catalogue through
the engine, in every layout, with every selection, on the local node, a remote storage server and a custom
folder."""

import time

import pytest

from agents import group_of_two, write_container
from storage_folder import StorageFolder
from tools import backup, run_tool

# Three hours east of UTC, no daylight saving: dates read UTC + 3 h with the zone "+0003".
ZONE = {"TZ": "ABC-3"}
SHOW = b"Show existing backups...\n"
LISTING = b"listing...\n"
NOT_FOUND = b"No backups found.\n"
NONE_TO_SHOW = b"No backups to show.\n"
TYPE_NAMES = {0: "Full", 1: "Incremental", 2: "Differential"}


def restore(*args):
    return run_tool("krarestore", list(args), env=ZONE)


def local_time(created):
    return time.gmtime(created + 3 * 3600)


def date(created):
    return time.strftime("%Y-%m-%dT%H%M%S", local_time(created)) + "+0003"


def ctime(created):
    t = local_time(created)
    return f"{time.strftime('%a %b', t)} {t.tm_mday:2d} {time.strftime('%H:%M:%S %Y', t)}"


def size(n):
    if n < 1024:
        return f"{n:9d}"
    divisor, unit = next((d, u) for d, u in ((1 << 30, "Gb"), (1 << 20, "Mb"), (1 << 10, "Kb")) if n >= d)
    return f"{n / divisor:6.2f} {unit}"


def by_ctid(records):
    """The records in the listings' order: by container ID as bytes, each container's in catalogue order."""
    return sorted(records, key=lambda r: r["veid"].encode())


def widths_of(rows):
    return [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]


def table(rows, widths=None):
    """Rows of texts as the listings print them: each column as wide as its widest text, then one space."""
    widths = widths or widths_of(rows)
    return "".join("".join(text.ljust(w) + " " for text, w in zip(row, widths)) + "\n" for row in rows).encode()


def short_row(r):
    title = r["description"] if r["env_type"] in ("rarid35", "zirov35", "krOldRestore") else r["title"]
    return [r["veid"], title, date(r["created"]), TYPE_NAMES.get(r["type"], "Unknown"), size(r["size"])]


def short_table(records, shown=None):
    """The normal layout of the records: the columns sized over all of them, the rows of those shown."""
    header = ["CTID", "Title", "Creation date/time", "Type", "Size"]
    widths = widths_of([header, *map(short_row, records)])
    return table([header, *map(short_row, by_ctid(records if shown is None else shown))], widths)


def compat_lines(records, shown):
    """The compatibility layout's header and the rows of those shown, sized over all the records."""
    def row(r):
        return [r["id"], "incr" if r["type"] == 1 else "full", ctime(r["created"])]
    header = ["backup ID", "type", "created"]
    widths = widths_of([header, *map(row, records)])
    return table([header], widths), [table([row(r)], widths) for r in shown]


def full_records(records):
    text = ""
    for r in by_ctid(records):
        text += (f"CTID: {r['veid']}\nTitle: {r['title']}\nType:  {TYPE_NAMES[r['type']]}\nBackupID: {r['id']}\n"
                 f"Description: {r['description']}\nParent environment: {r['parent_env_title']}\n"
                 f"Size: {size(r['size'])}\nCreation date: {date(r['created'])}\n\n")
    return text.encode() + b"\n"


def make_node(agents, name="hn1", **kwargs):
    """A local node whose containers 99, 200, 1000 and 101 have a full backup each, in that order; then 101 an
    incremental and 200 a differential one. Returns the agent and the catalogue's records, oldest first."""
    agent = agents.local(node_conf={"NAME": name}, start=False, **kwargs)
    for ctid, config in ((99, {"NAME": "db"}), (101, {}), (200, {"NAME": "web"}),
                         (1000, {"NAME": "a rather long container title"})):
        write_container(agent.root, ctid, config).joinpath("private", "f").write_text(f"{ctid}\n" * ctid)
    agent.start()
    for ctid in ("99", "200", "1000", "101"):
        backup("-D", "nightly", "localhost", "-e", ctid)
    backup("-i", "localhost", "-e", "101")
    backup("--Tdiff", "localhost", "-e", "200")
    return agent, StorageFolder(agent.root / "backups").backups()


@pytest.fixture
def node(agents):
    return make_node(agents)


def test_short_table_orders_containers_as_text(node):
    _, records = node
    assert [r["veid"] for r in records] == ["99", "200", "1000", "101", "101", "200"]
    assert [r["title"] for r in records[:4]] == ["db", "web", "a rather long container title", "101"]
    result = restore("-l")
    assert result == (short_table(records), SHOW, 0)
    lines = result.stdout.decode().splitlines()
    assert [line.split()[0] for line in lines] == ["CTID", "1000", "101", "101", "200", "200", "99"]
    assert [" Full " in lines[2], " Incremental " in lines[3], " Differential " in lines[5]] == [True] * 3
    assert all(line.endswith(" ") for line in lines)


def test_latest_shows_the_newest_backup_of_each_container(node):
    _, records = node
    latest = [records[0], records[2], records[4], records[5]]
    assert restore("-l", "--latest") == (short_table(latest), SHOW, 0)


def test_e_selects_by_container_id_or_title_and_keeps_the_widths(node):
    _, records = node
    for words, shown in [
        (["101"], [3, 4]),
        (["web"], [1, 5]),  # a title selects its container
        (["99", "a rather long container title"], [0, 2]),
        (["1000", "1000"], [2]),
        (["10"], []),
        (["Web"], []),
    ]:
        selected = [records[i] for i in shown]
        expected = short_table(records, selected) if selected else NONE_TO_SHOW
        assert restore("-l", "-e", *words) == (expected, SHOW, 0), words


def test_full_records(node):
    _, records = node
    assert restore("-l", "-f") == (full_records(records), SHOW, 0)
    assert restore("-l", "--full", "--latest", "-e", "web", "99") == (full_records([records[0], records[5]]), SHOW, 0)
    assert restore("-l", "-f", "-e", "nothing") == (NONE_TO_SHOW + b"\n", SHOW, 0)


def test_titles_and_descriptions_that_could_drive_the_terminal_are_shown_escaped(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(agent.root, 101, {"NAME": "we\x1b[31mb"})
    agent.start()
    backup("-D", "night\x1b]0;owned\x07ly", "localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    shown = dict(record, title="we\\033[31mb", description="night\\033]0;owned\\aly")
    assert restore("-l", "-f") == (full_records([shown]), SHOW, 0)
    assert restore("-l") == (short_table([shown]), SHOW, 0)


def test_compatibility_layout_without_a_filter(node):
    _, records = node
    header, rows = compat_lines(records, by_ctid(records))
    expected = b"\nVPS: 1000, 101, 200, 99\n" + header + b"".join(rows)
    assert restore("-l", "--compat-mode") == (expected, LISTING, 0)
    # The compatibility layout wins over full records.
    assert restore("-l", "-f", "--compat-mode") == (expected, LISTING, 0)


def test_compatibility_layout_with_a_filter_has_a_section_per_word(node):
    _, records = node
    header, rows = compat_lines(records, [records[3], records[4], records[0]])
    section101 = b"\nVPS 101\n" + header + rows[0] + rows[1]
    expected = (section101 + b"\nVPS 404\n    empty\n\n" + b"\nVPS 99\n" + header + rows[2] +
                # A title selects rows but its section is looked up by container ID.
                b"\nVPS web\n    empty\n\n" + section101)
    assert restore("-l", "--compat-mode", "-e", "101", "404", "99", "web", "101") == (expected, LISTING, 0)
    # A filter that hides every row still prints each word's section.
    assert restore("-l", "--compat-mode", "-e", "5") == (b"\nVPS 5\n    empty\n\n", LISTING, 0)


def test_B_selects_backup_ids(node):
    _, records = node
    ids = [records[4]["id"], records[0]["id"]]
    # -B takes the words that follow it as a list of its own, which is ignored.
    assert restore("-l", "-B", "ignored", "-e", *ids) == (short_table([records[0], records[4]]), SHOW, 0)
    assert restore("-l", "-f", "-e", records[2]["id"], "-B") == (b"", b"Invalid argument for option -B\n", 1)
    assert restore("-l", "-f", "-B", "-e", records[2]["id"]) == (full_records([records[2]]), SHOW, 0)
    # Exact IDs only: no backup matches, so there is nothing at all to list.
    for words in ([records[2]["id"].lower()], ["101"]):
        assert restore("-l", "-B", "-e", *words) == (b"", SHOW + NOT_FOUND, 0)
        assert restore("-l", "--compat-mode", "-B", "-e", *words) == (b"", LISTING + NOT_FOUND, 0)


@pytest.mark.parametrize("args, stderr", [
    (["-l"], SHOW + NOT_FOUND),
    (["-l", "-f", "--latest"], SHOW + NOT_FOUND),
    (["-l", "-e", "101"], SHOW + NOT_FOUND),
    (["-l", "--compat-mode"], LISTING + NOT_FOUND),
])
def test_empty_storage(agents, args, stderr):
    agents.local()
    assert restore(*args) == (b"", stderr, 0)


LEGACY = [
    {"id": "old1@hn-legacy", "env_type": "rarid35", "veid": "300", "title": "not shown", "description": "Legacy web",
     "created": 1205577902, "size": 1536, "type": 1},
    {"id": "old2", "env_type": "zirov35", "veid": "301", "description": "Legacy db", "parent_env_title": "hn0",
     "created": 1205577903, "size": 5 << 30},
    # Nothing but its type is read: no container ID, name or parent title.
    {"id": "old3@hn9", "env_type": "krOldRestore", "veid": "302", "parent_env_title": "hn8",
     "description": "Oldest", "created": 1205577904, "size": 1023, "type": 2},
    {"id": "plain", "env_type": "calvento", "title": "t", "description": "d", "parent_env_title": "hn1",
     "created": 1205577905, "size": 1024},
]
HIDDEN = [
    {"id": "n1", "env_type": "node", "veid": "5", "created": 1205577906},
    {"id": "c1", "env_type": "Calvento", "veid": "6", "created": 1205577907},
    {"id": "e1", "env_type": "", "veid": "7", "created": 1205577908},
]


def test_legacy_and_other_records(agents):
    agent = agents.local()
    StorageFolder(agent.root / "backups").seed(LEGACY + HIDDEN)
    header = ["CTID", "Title", "Creation date/time", "Type", "Size"]
    rows = [["", "Oldest", date(1205577904), "Differential", "     1023"],
            ["", "t", date(1205577905), "Full", "  1.00 Kb"],
            ["300", "Legacy web", date(1205577902), "Incremental", "  1.50 Kb"],
            ["301", "Legacy db", date(1205577903), "Full", "  5.00 Gb"]]
    assert restore("-l") == (table([header, *rows]), SHOW, 0)

    def full(ctid, title, kind, backup_id, description, parent, size_text, created):
        return (f"CTID: {ctid}\nTitle: {title}\nType:  {kind}\nBackupID: {backup_id}\nDescription: {description}\n"
                f"Parent environment: {parent}\nSize: {size_text}\nCreation date: {date(created)}\n\n")
    legacy = "Calvento 3.x backup"
    expected = (full("", "Oldest", "Differential", "old3@hn9", legacy, "hn9", "     1023", 1205577904) +
                full("", "t", "Full", "plain", "d", "hn1", "  1.00 Kb", 1205577905) +
                full("300", "Legacy web", "Incremental", "old1@hn-legacy", legacy, "hn-legacy", "  1.50 Kb",
                     1205577902) +
                full("301", "Legacy db", "Full", "old2", legacy, "hn0", "  5.00 Gb", 1205577903) + "\n")
    assert restore("-l", "-f") == (expected.encode(), SHOW, 0)
    assert restore("-l", "-e", "Legacy db", "-f").stdout.startswith(b"CTID: 301\nTitle: Legacy db\n")


def test_only_records_that_are_no_container_backups(agents):
    agent = agents.local()
    StorageFolder(agent.root / "backups").seed(HIDDEN)
    assert restore("-l") == (NONE_TO_SHOW, SHOW, 0)
    assert restore("-l", "-f") == (NONE_TO_SHOW + b"\n", SHOW, 0)
    assert restore("-l", "--compat-mode") == (b"", LISTING, 0)


def test_a_failed_request_lists_nothing(agents):
    agents.local(faults=["list_backups:fail"])
    assert restore("-l") == (b"", b"Operation failed: injected failure\n" + SHOW + NOT_FOUND, 2)


def test_remote_storage_server(agents, tmp_path):
    agent = agents.local(node_conf={"NAME": "hn1"})
    write_container(agent.root, 101, {"NAME": "web"}).joinpath("private", "f").write_text("f\n")
    secret = "st0rage-pw"
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret})
    storage = f"admin:{secret}@{remote.ip}"
    backup("--storage", storage, "localhost")
    custom = tmp_path / "custom"
    backup("--storage", storage, "--backup-folder-path", str(custom), "-i", "localhost")
    [record] = StorageFolder(remote.root / "backups").backups()
    [other] = StorageFolder(custom).backups()
    assert (record["parent_env_title"], other["type"]) == ("hn1", 0)

    assert restore("-l", "--storage", storage) == (short_table([record]), SHOW, 0)
    assert restore("-l", "-f", "--storage", storage, "--backup-folder-path", str(custom)) == (
        full_records([other]), SHOW, 0)
    assert restore("-l") == (b"", SHOW + NOT_FOUND, 0)


def test_custom_folder(node, tmp_path):
    _, records = node
    custom = tmp_path / "custom"
    backup("--backup-folder-path", str(custom), "localhost", "-e", "99")
    [other] = StorageFolder(custom).backups()
    assert restore("-l", "--backup-folder-path", str(custom)) == (short_table([other]), SHOW, 0)
    assert restore("-l", "-e", "99", "-f") == (full_records([records[0]]), SHOW, 0)


@pytest.mark.parametrize("path, stderr, status", [
    ("/nonexistent/folder", b"Operation failed: the backup storage folder /nonexistent/folder does not exist\n", 2),
    ("relative", b'Operation failed: the backup storage folder "relative" is not an absolute path\n', 2),
    ("/dev/null", b"Operation failed: the backup storage folder /dev/null is not a folder\n", 2),
    ("EMPTY", b"", 0),
])
def test_a_folder_without_backups(agents, tmp_path, path, stderr, status):
    agents.local()
    empty = tmp_path / "empty"
    empty.mkdir()
    path = str(empty) if path == "EMPTY" else path
    assert restore("-l", "--backup-folder-path", path) == (b"", stderr + SHOW + NOT_FOUND, status)


def test_thousands_of_records_through_a_server_group_member(agents):
    """More than a reply of gRPC's default size (4 MiB) carries, from a member's storage forwarded by the
    local agent: the limit holds on both hops."""
    ips, member, _ = group_of_two(agents)
    count, text = 3000, "d" * 2000
    records = [{"id": f"b{i:05d}", "veid": str(100 + i % 30), "title": f"ct{i % 30}", "description": text,
                "source_eid": f"eid-{i % 30}", "created": 1700000000 + i, "size": i} for i in range(count)]
    storage = StorageFolder(member.root / "backups")
    storage.seed(records)
    records = storage.backups()

    result = restore("-l", "-f", "--storage", ips[1])
    assert result.status == 0 and result.stderr == SHOW
    assert result.stdout.count(b"\nDescription: " + text.encode() + b"\n") == count
    ids = [line.split()[1] for line in result.stdout.splitlines() if line.startswith(b"BackupID: ")]
    assert ids == [r["id"].encode() for r in by_ctid(records)]
    # The newest of each container.
    latest = restore("-l", "--latest", "--storage", ips[1])
    assert latest == (short_table(records[-30:]), SHOW, 0)
    assert restore("-l", "--storage", ips[1], "--backup-folder-path", str(member.root / "nothing")) == (
        b"", b"Operation failed: the backup storage folder " + str(member.root / "nothing").encode() +
        b" does not exist\n" + SHOW + NOT_FOUND, 2)
