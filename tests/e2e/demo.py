"""The suite's main job on one machine, for a person to watch.

Installs the build into a temporary installation root, starts the stand-in update server and
backend on 127.0.0.1 (with a CA made for this run), has a stand-in powershell.exe export a
sample directory of a few hundred users and computers, and runs the real service in the
foreground: it updates the export agent from the update server and starts it, and the agent
uploads the export. Ends by itself once both exports have arrived; Ctrl-C ends it at any time.
"""

import argparse
import random
import signal
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import suite as s  # noqa: E402

GIVEN = ["Anna", "Ben", "Clara", "David", "Emma", "Felix", "Greta", "Hannes", "Ida", "Jonas",
         "Katharina", "Lukas", "Marie", "Niklas", "Olivia", "Paul", "Rosa", "Stefan", "Tina",
         "Uwe", "Vera", "Wolfgang", "Yvonne", "Zoe"]
SURNAMES = ["Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker",
            "Schulz", "Hoffmann", "Koch", "Richter", "Klein", "Wolf", "Schröder", "Neumann"]
DEPARTMENTS = ["Vertrieb", "Buchhaltung", "IT", "Einkauf", "Personal", "Produktion", "Logistik"]
SYSTEMS = [("Windows 11 Pro", "10.0 (22631)"), ("Windows 10 Enterprise", "10.0 (19045)"),
           ("Windows Server 2022 Standard", "10.0 (20348)")]
DOMAIN = "DC=musterfirma,DC=local"


def quote(value):
    value = str(value)
    return '"' + value.replace('"', '""') + '"'


def users_csv(count, rng):
    header = ["SamAccountName", "GivenName", "Surname", "DisplayName", "UserPrincipalName", "Mail",
              "Department", "Title", "Enabled", "LastLogonDate", "DistinguishedName"]
    lines = [",".join(quote(h) for h in header)]
    seen = set()
    for i in range(count):
        given, surname = rng.choice(GIVEN), rng.choice(SURNAMES)
        account = (given[0] + surname).lower().replace("ü", "ue").replace("ö", "oe")
        while account in seen:
            account += str(i)
        seen.add(account)
        department = rng.choice(DEPARTMENTS)
        logon = "2026-12-%02d 0%d:%02d:00" % (rng.randint(1, 14), rng.randint(6, 9), rng.randint(0, 59))
        row = [account, given, surname, "%s %s" % (given, surname), account + "@musterfirma.de",
               account + "@musterfirma.de", department, rng.choice(["Sachbearbeitung", "Leitung", "Assistenz"]),
               rng.choice(["True"] * 9 + ["False"]), logon,
               "CN=%s %s,OU=%s,OU=Mitarbeiter,%s" % (given, surname, department, DOMAIN)]
        lines.append(",".join(quote(v) for v in row))
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


def computers_csv(count, rng):
    header = ["Name", "DNSHostName", "OperatingSystem", "OperatingSystemVersion", "Enabled",
              "LastLogonDate", "DistinguishedName"]
    lines = [",".join(quote(h) for h in header)]
    for i in range(1, count + 1):
        name = "PC-%04d" % i if i > 12 else "SRV-%02d" % i
        system, version = SYSTEMS[2] if name.startswith("SRV") else rng.choice(SYSTEMS[:2])
        row = [name, name.lower() + ".musterfirma.local", system, version, "True",
               "2026-12-%02d 07:%02d:00" % (rng.randint(1, 14), rng.randint(0, 59)),
               "CN=%s,OU=%s,%s" % (name, "Server" if name.startswith("SRV") else "Clients", DOMAIN)]
        lines.append(",".join(quote(v) for v in row))
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


def follow(path, prefix, stop):
    """Prints the lines a log file gains, until stop is set."""
    position = 0
    while not stop.is_set():
        data = s.read_text(path)
        if len(data) > position:
            for line in data[position:].splitlines():
                if line.strip():
                    print(prefix + line, flush=True)
            position = len(data)
        time.sleep(0.3)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--users", type=int, default=240)
    parser.add_argument("--computers", type=int, default=80)
    args = parser.parse_args()

    suite = s.Suite(args.build, work_dir=None)
    interrupted = []

    def on_interrupt(signum, frame):
        interrupted.append(signum)
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, on_interrupt)
    signal.signal(signal.SIGTERM, on_interrupt)
    stop = threading.Event()
    try:
        rng = random.Random(20261215)
        csv_dir = suite.work / "directory"
        csv_dir.mkdir()
        (csv_dir / "users.csv").write_bytes(users_csv(args.users, rng).encode("utf-8"))
        (csv_dir / "computers.csv").write_bytes(computers_csv(args.computers, rng).encode("utf-8"))
        suite.plan_exports(csv_dir / "users.csv", csv_dir / "computers.csv")

        installed = s.file_version(suite.root / "QuorlanHollwick.exe")
        head, last = installed.rsplit(".", 1)
        newer = "%s.%d" % (head, int(last) + 1)
        suite.make_package("QuorlanCorvel", newer, suite.root / "modules/QuorlanCorvel/QuorlanCorvel.exe")
        suite.start_update_server({"QuorlanHollwick": installed, "QuorlanHollwickUpdater": installed,
                                   "QuorlanCorvel": newer, "QuorlanTray": installed})
        suite.start_backend(print_lines=True, describe=Path(__file__).with_name("demo_describe.py"))
        suite.configure()
        print("demo: installation root %s" % suite.root)
        print("demo: data root         %s" % suite.data_root)
        print("demo: update server %s offers QuorlanCorvel %s (installed: %s)"
              % (suite.update_server.base, newer, installed))
        print("demo: backend       %s/v2" % suite.backend.base)
        print("demo: starting QuorlanHollwick.exe --run; the first export arrives in about 30 s",
              flush=True)
        threading.Thread(target=follow, daemon=True, args=(
            suite.data_root / "logs" / "QuorlanHollwick.log", "service: ", stop)).start()
        suite.start_service()
        suite.wait_for("the first export at the backend", lambda: len([
            b for p, b in s.backend_puts(suite.backend.records())
            if p.endswith("/hollwick/tasks") and b and b.get("STATUS_ID") == 4]) >= 2, 300)
        time.sleep(1)
        stop.set()
        puts = s.backend_puts(suite.backend.records())
        rows = len([p for p, _ in puts if not p.endswith("/hollwick/tasks")])
        print("demo: the first export has arrived: %d rows in %d requests" % (rows, len(puts)))
        print("demo: stopping the service (it ends its current pass first, up to a minute) ...",
              flush=True)
        suite.stop_service(timeout=150)
        print("demo: service stopped; logs:")
        print("  service  %s" % (suite.data_root / "logs" / "QuorlanHollwick.log"))
        print("  updater  %s" % (suite.root / "QuorlanHollwickUpdater.log"))
        print("  agent    %s" % (suite.data_root / "logs" / "Corvel.log"))
        print("  backend  %s (every request, one JSON line each)" % suite.backend.record_file)
        suite._own_work = False  # keep the logs for reading
        return 0
    except KeyboardInterrupt:
        print("\ndemo: interrupted; ending every process it started", flush=True)
        return 130
    finally:
        stop.set()
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        suite.close()


if __name__ == "__main__":
    sys.exit(main())
