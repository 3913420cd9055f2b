"""End-to-end: the installed suite on one machine, driven through the real service.

Run by CTest with the build folder as the first argument (see CMakeLists.txt). The service's
passes keep their real sleeps (10 s, 10 s, 60 s), so these tests take minutes; the CTest label
"e2e" lets the rest of the suite run without them (ctest -LE e2e).
"""

import os
import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import status_checks as sc  # noqa: E402
import suite as s  # noqa: E402

BUILD_DIR = None

USERS_CSV = ("\ufeffSamAccountName,GivenName,Surname,Mail,Enabled\r\n"
             "mmuster,Max,Mustermann,max.mustermann@musterfirma.de,True\r\n"
             "emusterfrau,Erika,Musterfrau,erika.musterfrau@musterfirma.de,True\r\n"
             "\"gast, alt\",,,,False\r\n")
COMPUTERS_CSV = ("Name,DNSHostName,OperatingSystem,Enabled\r\n"
                 "PC-0001,pc-0001.musterfirma.local,Windows 11 Pro,True\r\n")


def agent_state_settled(suite, condition):
    """The --status --json run whose document meets `condition`, else None."""
    run = sc.status(suite, "--json")
    return run if condition(run.document()) else None


def agent_pids(suite):
    return sorted(pid for pid, exe in suite.installed_processes()
                  if exe.endswith("/modules/QuorlanCorvel/QuorlanCorvel.exe"))


def finished_reports(suite):
    return [body for path, body in s.backend_puts(suite.backend.records())
            if path.endswith("/hollwick/tasks") and body and body.get("STATUS_ID") == 4]


class SuiteTest(unittest.TestCase):
    def make_suite(self, **kwargs):
        suite = s.Suite(BUILD_DIR, **kwargs)
        self.addCleanup(suite.close)
        csv_dir = suite.work / "csv"
        csv_dir.mkdir()
        (csv_dir / "users.csv").write_bytes(USERS_CSV.encode("utf-8"))
        (csv_dir / "computers.csv").write_bytes(COMPUTERS_CSV.encode("utf-8"))
        suite.plan_exports(csv_dir / "users.csv", csv_dir / "computers.csv")
        return suite

    def test_first_pass_updates_and_starts_the_agent_which_exports_then_supervision_goes_on(self):
        suite = self.make_suite()
        installed = s.file_version(suite.root / "QuorlanHollwick.exe")
        newer = installed.rsplit(".", 1)[0] + "." + str(int(installed.rsplit(".", 1)[1]) + 1)
        agent_exe = suite.root / "modules" / "QuorlanCorvel" / "QuorlanCorvel.exe"
        updater_exe = suite.root / "QuorlanHollwickUpdater.exe"
        suite.make_package("QuorlanCorvel", newer, agent_exe)
        suite.make_package("QuorlanHollwickUpdater", newer, updater_exe)
        suite.start_update_server({"QuorlanHollwick": installed, "QuorlanCorvel": newer,
                                   "QuorlanHollwickUpdater": newer, "QuorlanTray": installed})
        suite.start_backend()
        suite.configure()
        sc.protect_agent_password(suite, "s3cret")

        # Before the service ever ran, --status cannot judge and says why; it writes nothing
        # (no log folder, no state folder).
        before = sc.status(suite)
        self.assertEqual(before.code, 3, before)
        self.assertTrue(before.first_line.startswith("QUORLAN UNKNOWN - no service state yet: "),
                        before)
        self.assertIn("service_state_unreadable", before.reasons())
        self.assertEqual(sorted(p.name for p in suite.data_root.iterdir()), ["config"])
        suite.start_service()

        # First pass: the new agent is installed and started; its first cycle uploads both CSVs.
        suite.wait_for("both finished reports", lambda: len(finished_reports(suite)) >= 2, 120)
        self.assertEqual(s.file_version(agent_exe), newer)
        asked = [r["query"] for r in suite.update_server.records() if r["path"] == s.VERSION_CHECK_PATH]
        self.assertEqual(asked[0], "module=QuorlanHollwick")
        for module in ("QuorlanCorvel", "QuorlanHollwickUpdater"):
            self.assertIn("module=" + module, asked)
        self.assertEqual(asked[-1], "module=QuorlanHollwickUpdater")

        root_ini = s.read_text(suite.root / "QuorlanHollwick.ini")
        self.assertIn("[Modules]\r\n", root_ini)
        self.assertIn("QuorlanCorvel=1\r\n", root_ini)
        self.assertIn("QuorlanHollwickUpdater=1\r\n", root_ini)
        data_ini = s.read_text(suite.data_root / "config" / "QuorlanHollwick.ini")
        self.assertIn("QuorlanHollwickUpdater=1\r\n", data_ini)

        puts = s.backend_puts(suite.backend.records())
        users = [(p, b) for p, b in puts if p.endswith("/hollwick/users")]
        self.assertEqual(len(users), 3)
        self.assertEqual(users[0][1]["SAMACCOUNTNAME"], "mmuster")  # BOM gone from the header
        self.assertEqual(users[2][1]["SAMACCOUNTNAME"], "gast, alt")
        tasks = [b for p, b in puts if p.endswith("/hollwick/tasks")]
        self.assertEqual([t["STATUS_ID"] for t in tasks], [1, 4, 1, 4])
        self.assertEqual(tasks[0]["TASK_NAME"], "Musterfirma Benutzer")
        self.assertEqual((tasks[1]["PROCESSED_RECORDS_ALL"], tasks[1]["PROCESSED_RECORDS_ERRORS"]), (3, 0))
        self.assertEqual((tasks[3]["PROCESSED_RECORDS_ALL"], tasks[3]["PROCESSED_RECORDS_ERRORS"]), (1, 0))
        self.assertIn("Entpackt!", suite.updater_log())
        agent_log = suite.agent_log()
        self.assertIn("] Users Export Succeeded. Users CSV data sent to API successfully.\r\n", agent_log)
        self.assertIn("] Devices Export Succeeded. Devices CSV data sent to API successfully.\r\n", agent_log)
        self.assertIn("x-app-version: " + newer, [h for r in suite.backend.records() for h in r["header_lines"]])
        self.assertIn("Anzahl aktivierter Module: ", suite.service_log())

        # --status: OK, with the figures the backend received.
        def both_succeeded(d):
            return all(d["exports"][k]["result"] == "succeeded" for k in ("users", "computers"))
        ok = suite.wait_for("both exports in the agent's state",
                            lambda: agent_state_settled(suite, both_succeeded), 30)
        self.assertEqual(ok.code, 0, ok)
        document = ok.document()
        self.assertEqual(document["status"], "OK")
        self.assertEqual((document["service"]["running"], document["service"]["pid"]),
                         (True, suite.service.pid))
        sc.check_figures(self, suite, document, "users")
        sc.check_figures(self, suite, document, "computers")
        self.assertEqual((document["exports"]["users"]["rows"],
                          document["exports"]["computers"]["rows"]), (3, 1))
        text = sc.status(suite)
        self.assertEqual(text.code, 0, text)
        self.assertTrue(text.first_line.startswith("QUORLAN OK - service running (pid %d), "
                                                   % suite.service.pid), text)
        figures = sc.perfdata(text)
        self.assertEqual([figures[k] for k in ("users_rows", "users_failed_rows",
                                               "computers_rows", "computers_failed_rows")],
                         ["3", "0", "1", "0"], text)

        # From now on the backend answers one user's row with 500.
        suite.backend.set_rules({"rules": [{"method": "PUT", "path_prefix": "/v2/hollwick/users",
                                            "body_contains": "emusterfrau", "status": 500}],
                                 "default": {"status": 200, "body": "{}"}})

        # A module that dies is started again by the next pass, which also installs the
        # updater that the first pass staged below modules.
        first = agent_pids(suite)
        self.assertEqual(len(first), 1)
        os.kill(first[0], signal.SIGKILL)
        suite.wait_for("the agent started again",
                       lambda: agent_pids(suite) and agent_pids(suite) != first, 150)
        self.assertEqual(s.file_version(updater_exe), newer)

        # The restarted agent's cycle: one row failed, which --status names as a warning.
        def second_cycle_done(d):
            users, computers = d["exports"]["users"], d["exports"]["computers"]
            return (users["failed_rows"] == 1 and users["result"] == "succeeded"
                    and computers["result"] == "succeeded"
                    and computers["started_at"] >= users["started_at"])
        warned = suite.wait_for("the second cycle in the agent's state",
                                lambda: agent_state_settled(suite, second_cycle_done), 60)
        self.assertEqual(warned.code, 1, warned)
        sc.check_figures(self, suite, warned.document(), "users")
        self.assertEqual(warned.document()["exports"]["users"]["failures_by_status"], {"500": 1})
        text = sc.status(suite)
        self.assertEqual(text.code, 1, text)
        self.assertTrue(text.first_line.startswith(
            "QUORLAN WARNING - the last users export could not send 1 of 3 rows (HTTP 500: 1) | "),
            text)
        self.assertEqual(text.reasons(), ["export_failed_rows"])
        self.assertEqual(sc.perfdata(text)["QuorlanCorvel_restarts_24h"], "1", text)

        # The backend goes away; hours later (the test build's shifted clock) no export has
        # succeeded for longer than the limit: critical. A quarter of an hour before it: not yet.
        suite.backend.process.kill()
        suite.backend.process.wait()
        later = sc.status_shifted(suite, sc.OVERDUE_SHIFT)
        self.assertEqual(later.code, 2, later)
        self.assertEqual(later.reasons().count("export_overdue"), 2, later)
        sooner = sc.status_shifted(suite, sc.NOT_YET_OVERDUE_SHIFT)
        self.assertEqual(sooner.code, 1, sooner)
        self.assertNotIn("export_overdue", sooner.reasons())
        later_json = sc.status_shifted(suite, sc.OVERDUE_SHIFT, "--json")
        self.assertEqual((later_json.code, later_json.document()["status"]), (2, "CRITICAL"))

        # SIGTERM stops the service after its pass and ends every module.
        code = suite.stop_service(timeout=120)
        self.assertEqual(code, 0)
        self.assertEqual(agent_pids(suite), [])
        stopped = sc.status(suite)
        self.assertEqual(stopped.code, 2, stopped)
        self.assertTrue(stopped.first_line.startswith(
            "QUORLAN CRITICAL - the service is not running: it was stopped at "), stopped)
        self.assertIn("service_stopped", stopped.reasons())
        self.assertFalse(sc.status(suite, "--json").document()["service"]["running"])
        log = suite.service_log()
        closing = ["Leere Speicherallokationen...", "Speicher geleert.", "Verlasse Worker-Thread.",
                   "Worker thread terminated.", "Service stopped."]
        positions = [log.rfind("] " + line + "\r\n") for line in closing]
        self.assertTrue(all(p >= 0 for p in positions), positions)
        self.assertEqual(positions, sorted(positions))

    def test_service_updates_itself_through_the_service_manager(self):
        suite = self.make_suite(systemctl_standin=True)
        installed = s.file_version(suite.root / "QuorlanHollwick.exe")
        newer = installed.rsplit(".", 1)[0] + "." + str(int(installed.rsplit(".", 1)[1]) + 1)
        suite.make_package("QuorlanHollwick", newer, suite.root / "QuorlanHollwick.exe")
        suite.start_update_server({"QuorlanHollwick": newer, "QuorlanCorvel": installed,
                                   "QuorlanHollwickUpdater": installed, "QuorlanTray": installed})
        suite.start_backend()
        suite.configure(data_modules={})
        first = suite.start_service()

        suite.wait_for("the new service executable",
                       lambda: s.file_version(suite.root / "QuorlanHollwick.exe") == newer, 150)
        suite.wait_for("the service running again",
                       lambda: suite.service_pid() not in (None, first.pid)
                       and Path("/proc/%d" % suite.service_pid()).exists(), 60)
        suite.wait_for("the restarted service's first pass",
                       lambda: suite.service_log().count("Entering worker thread Execute event") >= 2, 60)
        self.assertIsNotNone(first.poll(), "the old service process still runs")
        calls = s.read_text(suite.work / "systemctl.calls")
        self.assertIn("stop", calls)
        self.assertIn("start", calls)
        log = suite.updater_log()
        order = ["Stoppe Dienst", "Prozess notfalls killen", "Dienst-Datei in Stammverzeichnis kopieren",
                 "Dienst wieder starten", "Dienst wieder gestartet"]
        positions = [log.find("] " + line) for line in order]
        self.assertTrue(all(p >= 0 for p in positions), positions)
        self.assertEqual(positions, sorted(positions))


def main():
    global BUILD_DIR
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()


if __name__ == "__main__":
    main()
