"""End-to-end under Wine: the installed Windows suite driven through Wine's service manager.

Run by CTest with the Windows build folder as the first argument (see CMakeLists.txt). Python
runs on the Linux side; the suite's programs run in a Wine prefix of the test's own, the
stand-in servers on the Linux side, reached over HTTPS as "localhost". The service's passes
keep their real sleeps (10 s, 10 s, 60 s), so each test takes minutes.
"""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import status_checks as sc  # noqa: E402
import suite as s  # noqa: E402
import test_suite_e2e as linux_e2e  # noqa: E402
import wine_suite as w  # noqa: E402

BUILD_DIR = None
AGENT_IMAGE = "\\modules\\quorlancorvel\\quorlancorvel.exe"
PASS_START = "Prüfe, ob modules-Section in ini existiert."  # the first line of every pass


def agent_pids(suite):
    return sorted(pid for pid, image in suite.installed_processes()
                  if image.lower().endswith(AGENT_IMAGE))


def next_version(version):
    head, last = version.rsplit(".", 1)
    return head + "." + str(int(last) + 1)


class WindowsSuiteTest(unittest.TestCase):
    def make_suite(self):
        suite = w.WineSuite(BUILD_DIR)
        self.addCleanup(suite.close)
        csv_dir = suite.work / "csv"
        csv_dir.mkdir()
        (csv_dir / "users.csv").write_bytes(linux_e2e.USERS_CSV.encode("utf-8"))
        (csv_dir / "computers.csv").write_bytes(linux_e2e.COMPUTERS_CSV.encode("utf-8"))
        suite.plan_exports(csv_dir / "users.csv", csv_dir / "computers.csv")
        suite.boot()
        return suite

    def wait_for_log(self, suite, line, count=1, timeout=60):
        """Waits until the service log holds `line` (a whole message) at least `count` times."""
        suite.wait_for("%r %d times in the service log" % (line, count),
                       lambda: suite.service_log().count("] " + line + "\r\n") >= count, timeout)

    def test_first_pass_updates_the_agent_which_exports_then_pause_continue_and_stop(self):
        suite = self.make_suite()
        agent_exe = suite.root / "modules" / "QuorlanCorvel" / "QuorlanCorvel.exe"
        installed = suite.file_version(suite.root / "QuorlanHollwick.exe")
        newer = next_version(installed)
        suite.make_package("QuorlanCorvel", newer, agent_exe)
        suite.start_update_server({"QuorlanHollwick": installed, "QuorlanCorvel": newer,
                                   "QuorlanHollwickUpdater": installed,
                                   "QuorlanTray": installed})
        suite.start_backend()
        suite.configure()
        sc.protect_agent_password_wine(suite, "s3cret")

        # Before the service ever ran, --status cannot judge and says why; it writes nothing.
        before = sc.status_wine(suite)
        self.assertEqual(before.code, 3, before)
        self.assertTrue(before.first_line.startswith("QUORLAN UNKNOWN - no service state yet: "),
                        before)
        self.assertIn("service_state_unreadable", before.reasons())
        self.assertEqual([p.name.lower() for p in suite.data_root.iterdir()], ["config"])
        suite.install_service()
        suite.start_service()
        self.wait_for_log(suite, "Service started.")

        # First pass: the updater runs for every module; the new agent is installed, started,
        # and its first cycle uploads both CSVs through the stand-in powershell.exe.
        self.wait_for_log(suite, "Starte Module...", timeout=150)
        # The pass ends with its 60 s sleep right after starting the modules; without a pause
        # the next pass would begin by this time.
        next_pass_due = time.monotonic() + 60 + 5
        suite.wait_for("both finished reports",
                       lambda: len(linux_e2e.finished_reports(suite)) >= 2, 150)
        self.assertEqual(suite.file_version(agent_exe), newer)
        asked = [r["query"] for r in suite.update_server.records()
                 if r["path"] == s.VERSION_CHECK_PATH]
        self.assertEqual(asked[0], "module=QuorlanHollwick")
        for module in ("QuorlanCorvel", "QuorlanHollwickUpdater"):
            self.assertIn("module=" + module, asked)
        self.assertTrue(all(r["tls_version"] == "TLSv1.2" for r in suite.update_server.records()))
        self.assertIn("Entpackt!", suite.updater_log())
        puts = s.backend_puts(suite.backend.records())
        users = [b for p, b in puts if p.endswith("/hollwick/users")]
        self.assertEqual([u["SAMACCOUNTNAME"] for u in users], ["mmuster", "emusterfrau",
                                                                "gast, alt"])
        tasks = [b for p, b in puts if p.endswith("/hollwick/tasks")]
        self.assertEqual([t["STATUS_ID"] for t in tasks], [1, 4, 1, 4])
        self.assertEqual((tasks[1]["PROCESSED_RECORDS_ALL"], tasks[1]["PROCESSED_RECORDS_ERRORS"]),
                         (3, 0))
        self.assertIn("x-app-version: " + newer,
                      [h for r in suite.backend.records() for h in r["header_lines"]])
        self.assertIn("] Users Export Succeeded. Users CSV data sent to API successfully.\r\n",
                      suite.agent_log())
        self.assertEqual(len(agent_pids(suite)), 1)

        # Pause, sent through the service manager during the pass's last sleep: the pass runs
        # to its end, and no further pass begins.
        pass_start = "] " + PASS_START + "\r\n"
        self.assertEqual(suite.service_log().count(pass_start), 1)
        self.assertEqual(suite.control("pause"), "PAUSED")
        self.wait_for_log(suite, "Service paused.", timeout=30)
        time.sleep(max(0.0, next_pass_due - time.monotonic()))
        self.assertEqual(suite.service_log().count(pass_start), 1)
        self.assertEqual(len(agent_pids(suite)), 1)

        # Continue: the next pass begins at once.
        self.assertEqual(suite.control("continue"), "RUNNING")
        self.wait_for_log(suite, "Service resumed.", timeout=30)
        self.wait_for_log(suite, PASS_START, count=2, timeout=15)
        log = suite.service_log()
        self.assertLess(log.rfind("] Service resumed.\r\n"), log.rfind(pass_start))

        # --status while the service runs (its log is open in the service): OK, with the
        # figures the backend received.
        ok = sc.status_wine(suite, "--json")
        self.assertEqual(ok.code, 0, ok)
        document = ok.document()
        self.assertEqual((document["service"]["running"], document["service"]["pid"]),
                         (True, suite.service_state()[1]))
        sc.check_figures(self, suite, document, "users")
        sc.check_figures(self, suite, document, "computers")
        self.assertEqual((document["exports"]["users"]["rows"],
                          document["exports"]["computers"]["rows"]), (3, 1))
        text = sc.status_wine(suite)
        self.assertEqual(text.code, 0, text)
        self.assertTrue(text.first_line.startswith("QUORLAN OK - service running"), text)
        self.assertEqual(sc.perfdata(text)["users_rows"], "3", text)

        # The backend goes away; hours later (the test build's shifted clock) no export has
        # succeeded for longer than the limit: critical. A quarter of an hour before it: not yet.
        suite.backend.process.kill()
        suite.backend.process.wait()
        later = sc.status_shifted_wine(suite, sc.OVERDUE_SHIFT)
        self.assertEqual(later.code, 2, later)
        self.assertEqual(later.reasons().count("export_overdue"), 2, later)
        sooner = sc.status_shifted_wine(suite, sc.NOT_YET_OVERDUE_SHIFT)
        self.assertEqual(sooner.code, 0, sooner)

        # Stop: Wine's "net stop" returns at once; the stop waits for the end of the pass and
        # ends every module.
        suite.stop_service()
        self.wait_for_log(suite, "Service stopped.", timeout=150)
        suite.wait_for("every module process ended", lambda: not suite.installed_processes(), 30)
        stopped = sc.status_wine(suite)
        self.assertEqual(stopped.code, 2, stopped)
        self.assertTrue(stopped.first_line.startswith(
            "QUORLAN CRITICAL - the service is not running: it was stopped at "), stopped)
        stopped_json = sc.status_wine(suite, "--json")
        self.assertEqual((stopped_json.code, stopped_json.document()["service"]["running"]),
                         (2, False))
        log = suite.service_log()
        closing = ["Verlasse Worker-Thread.", "Worker thread terminated.", "Service stopped."]
        positions = [log.rfind("] " + line + "\r\n") for line in closing]
        self.assertTrue(all(p >= 0 for p in positions), positions)
        self.assertEqual(positions, sorted(positions))

    def test_service_updates_itself_through_the_service_manager(self):
        suite = self.make_suite()
        service_exe = suite.root / "QuorlanHollwick.exe"
        installed = suite.file_version(service_exe)
        newer = next_version(installed)
        suite.make_package("QuorlanHollwick", newer, service_exe)
        suite.start_update_server({"QuorlanHollwick": newer, "QuorlanCorvel": installed,
                                   "QuorlanHollwickUpdater": installed,
                                   "QuorlanTray": installed})
        suite.start_backend()
        suite.configure(data_modules={})
        suite.install_service()
        suite.start_service()
        self.wait_for_log(suite, "Service started.")
        _, first_pid = suite.service_state()

        # The updater stops the service ("sc stop" returns at once), ends its process, copies
        # the new executable into the root and starts the service again.
        suite.wait_for("the updater's last step",
                       lambda: "] Dienst wieder gestartet" in suite.updater_log(), 150)
        log = suite.updater_log()
        order = ["Stoppe Dienst", "Prozess notfalls killen",
                 "Dienst-Datei in Stammverzeichnis kopieren", "Dienst wieder starten",
                 "Dienst wieder gestartet"]
        positions = [log.find("] " + line) for line in order]
        self.assertTrue(all(p >= 0 for p in positions), positions)
        self.assertEqual(positions, sorted(positions))
        self.assertEqual(suite.file_version(service_exe), newer)

        # The new service runs and begins its own first pass, which finds nothing newer.
        self.wait_for_log(suite, "Service started.", count=2)
        suite.wait_for("the restarted service's first pass",
                       lambda: suite.service_log().count("Entering worker thread Execute event")
                       >= 2, 60)
        state, pid = suite.service_state()
        self.assertEqual(state, "RUNNING")
        self.assertNotEqual(pid, first_pid)
        self.assertEqual([image.lower() for _, image in suite.installed_processes()],
                         [(suite.root_win + "\\QuorlanHollwick.exe").lower()])
        suite.wait_for("the restarted service's update check",
                       lambda: len([r for r in suite.update_server.records()
                                    if r["query"] == "module=QuorlanHollwick"]) >= 2, 60)


    def test_running_agent_is_replaced_by_a_later_pass_and_after_the_services_own_update(self):
        suite = self.make_suite()
        suite.use_scaled_clock_service()
        service_exe = suite.root / "QuorlanHollwick.exe"
        agent_exe = suite.root / "modules" / "QuorlanCorvel" / "QuorlanCorvel.exe"
        installed = suite.file_version(service_exe)
        current = {"QuorlanHollwick": installed, "QuorlanCorvel": installed,
                   "QuorlanHollwickUpdater": installed, "QuorlanTray": installed}
        suite.start_update_server(current)
        suite.start_backend()
        suite.configure()
        # The installed service program is the scaled one, which has only the service's
        # switches: the build's own program stores the password, and the test build's status
        # program (with no shift) judges the state.
        sc.protect_agent_password_wine(suite, "s3cret",
                                       program=suite.build / "supervisor" / (s.SERVICE + ".exe"))
        suite.install_service()
        suite.start_service()
        self.wait_for_log(suite, "Service started.")
        _, first_service_pid = suite.service_state()

        def app_versions():
            return {h for r in suite.backend.records() for h in r["header_lines"]
                    if h.startswith("x-app-version: ")}

        def agent_folder_names():
            folder = w.find_ignoring_case(suite.root, "modules", "QuorlanCorvel")
            return sorted(entry.name for entry in folder.iterdir()) if folder else []

        # The first pass finds nothing newer and starts the agent, which uploads.
        suite.wait_for("the first agent's upload",
                       lambda: "x-app-version: " + installed in app_versions(), 120)
        first_agent = agent_pids(suite)
        self.assertEqual(len(first_agent), 1)

        # A later update pass, while the agent runs: its file is moved aside, the new one put
        # in, the old process ended; the next start pass starts the new agent.
        second = next_version(installed)
        suite.make_package("QuorlanCorvel", second, agent_exe)
        # From now on the backend answers one user's row with 500.
        suite.backend.set_rules({"rules": [{"method": "PUT", "path_prefix": "/v2/hollwick/users",
                                            "body_contains": "emusterfrau", "status": 500}],
                                 "default": {"status": 200, "body": "{}"}})
        suite.offer_versions(dict(current, QuorlanCorvel=second))
        suite.wait_for("the new agent's upload",
                       lambda: "x-app-version: " + second in app_versions(), 150)

        # The new agent's users export: one row failed, which --status names as a warning.
        def failed_row_recorded():
            run = sc.status_shifted_wine(suite, 0, "--json")
            users = run.document()["exports"]["users"]
            return run if users["result"] == "succeeded" and users["failed_rows"] == 1 else None
        warned = suite.wait_for("the failed row in the agent's state", failed_row_recorded, 60)
        self.assertEqual(warned.code, 1, warned)
        sc.check_figures(self, suite, warned.document(), "users")
        text = sc.status_shifted_wine(suite, 0)
        self.assertEqual(text.code, 1, text)
        self.assertTrue(text.first_line.startswith(
            "QUORLAN WARNING - the last users export could not send 1 of 3 rows (HTTP 500: 1)"),
            text)
        self.assertEqual(suite.file_version(agent_exe), second)
        self.assertEqual(suite.service_state()[1], first_service_pid)
        self.assertNotEqual(agent_pids(suite), first_agent)
        self.assertEqual(len(agent_pids(suite)), 1)
        self.assertIn("Entpackt!", suite.updater_log())
        # What was moved aside goes at the start of a later pass, once its program has ended.
        suite.wait_for("no moved-aside file left",
                       lambda: agent_folder_names() == ["QuorlanCorvel.exe", "scripts"], 30)

        # The service's own update while the agent runs. The updater ends the service, not
        # the agent; the new service's first pass then replaces the running agent.
        running_agent = agent_pids(suite)
        newer_service = next_version(installed)
        third = next_version(second)
        suite.make_package("QuorlanHollwick", newer_service, service_exe)
        suite.make_package("QuorlanCorvel", third, agent_exe)
        suite.offer_versions(dict(current, QuorlanHollwick=newer_service, QuorlanCorvel=third))
        suite.wait_for("the service's own update",
                       lambda: "] Dienst wieder gestartet" in suite.updater_log(), 150)
        self.assertEqual(suite.file_version(service_exe), newer_service)
        suite.wait_for("the agent after the service's update",
                       lambda: "x-app-version: " + third in app_versions(), 150)
        self.assertEqual(suite.file_version(agent_exe), third)
        self.assertNotEqual(suite.service_state()[1], first_service_pid)
        self.assertNotEqual(agent_pids(suite), running_agent)
        self.assertEqual(len(agent_pids(suite)), 1)
        suite.wait_for("no moved-aside file left",
                       lambda: agent_folder_names() == ["QuorlanCorvel.exe", "scripts"], 30)


def main():
    global BUILD_DIR
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()


if __name__ == "__main__":
    main()
