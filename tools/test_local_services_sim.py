"""The simulated camera-control, relay, alarm and POS services over loopback."""
from __future__ import annotations

import unittest

from local_services_sim import FILETIME_1970, LocalServices, to_sqlite
from recorder_sim import RecorderSim
from test_recorder_sim import ask, request_text


class LocalServicesCase(unittest.TestCase):
    def setUp(self) -> None:
        self.sim = RecorderSim(replies={"CheckServer": {"fields": {"Result": "1"}}})
        self.services = LocalServices(self.sim)
        self.sim.start()
        self.addCleanup(self.sim.stop)

    def rows(self, command: str, **fields) -> list[dict[str, str]]:
        return ask(self.sim.ports[0], request_text(command, **fields)).message.row_dicts()

    def test_relays_switch_and_report(self):
        self.assertEqual(self.rows("SetRelay", RelayNo="1", Enabled="TRUE"), [{"Result": "OK"}])
        self.assertEqual(self.rows("SetRelay", RelayNo="9", Enabled="TRUE"), [{"Result": "Fail"}])
        status = self.rows("GetRelayStatus")[0]
        self.assertEqual((status["InputCount"], status["InputName1"], status["InputStatus1"]), ("2", "Door", "1"))
        self.assertEqual((status["RelayCount"], status["RelayEnabled1"], status["RelayCameras1"]), ("2", "True", "FTFT"))

    def test_ptz_commands_are_answered_and_logged(self):
        for command in ("GotoPreset", "SetPreset", "StartPTZIF", "StopPTZIF"):
            self.assertEqual(self.rows(command, CameraNumber="1", Async="True"), [{"Result": "OK"}])
        self.assertEqual([e["command"] for e in self.sim.log.events],
                         ["GotoPreset", "SetPreset", "StartPTZIF", "StopPTZIF"])

    def test_alarms_in_window_and_of_type(self):
        base = 17150000000000000  # ticks since 1970
        self.services.state.alarms = [
            {"alarm_type": 1, "alarm_guid": "g1", "old_start_time": base, "old_end_time": base + 10},
            {"alarm_type": 2, "alarm_guid": "g2", "old_start_time": base + 5, "old_end_time": base + 10},
            {"alarm_type": 1, "alarm_guid": "g3", "old_start_time": base + 10 ** 12, "old_end_time": 0},
        ]
        window = {"SubCommand": "SearchAlarms", "start_time": str(base + FILETIME_1970),
                  "end_time": str(base + 100 + FILETIME_1970), "max_record": "10"}
        got = self.rows("SrvAlarmCommon", alarm_type="-1", **window)
        self.assertEqual([r["alarm_guid"] for r in got], ["g1", "g2"])
        got = self.rows("SrvAlarmCommon", alarm_type="2", **window)
        self.assertEqual([r["alarm_guid"] for r in got], ["g2"])

    def test_search_pos_newest_first_with_truncation(self):
        got = self.rows("SearchPOS", StartTime="2024-05-06 10:00:00", EndTime="2024-05-06 10:59:59", ReceiptNo="R100")
        self.assertEqual([r["idx"] for r in got], ["3", "2", "1"])
        self.assertEqual(got[0]["receipt_num"], "R100")
        got = self.rows("SearchPOS", StartTime="2024-05-06 00:00:00", EndTime="2024-05-06 23:00:00", NumRecords="2")
        self.assertEqual([r["idx"] for r in got], ["6", "5"])
        self.assertEqual((got[0]["TruncatedRecords"], got[0]["TruncatedTimestamp"]), ("2", "2024-05-06 11:00:31"))

    def test_run_sql_in_the_recorders_dialect(self):
        cases = [
            ("SELECT TOP 3 * FROM [Orvex-POS].[dbo].[POSData] ORDER BY server_time DESC, idx DESC", ["6", "5", "4"]),
            ("SELECT TOP 51 * FROM [Orvex-POS].[dbo].[POSData] WHERE  (Item  LIKE N'%coke%' ) ORDER BY idx ASC",
             ["1", "4", "6"]),
            ("SELECT TOP 51 * FROM [Orvex-POS].[dbo].[POSData] WHERE  (Item COLLATE Latin1_General_CS_AS  LIKE "
             "N'%Coke%' ) ORDER BY idx ASC", ["1", "4"]),
            ("SELECT TOP 51 * FROM [Orvex-POS].[dbo].[POSData] WHERE  (Cashier LIKE N'%O''Neil%' AND value_num = "
             "FLOOR(value_num) ) ORDER BY idx ASC", ["5"]),
            ("SELECT TOP 51 * FROM [Orvex-POS].[dbo].[POSData] WHERE  (receipt_no IN (SELECT receipt_no FROM "
             "fn_nosale_after_void('2024-05-06 00:00:00', '2024-05-06 23:00:00', 7, 0) GROUP BY receipt_no) ) "
             "ORDER BY idx ASC", ["4", "5"]),
        ]
        for sql, want in cases:
            with self.subTest(sql=sql):
                got = self.rows("QPOSCommon", SubCommand="RunSQL", SQL=sql)
                self.assertEqual([r["idx"] for r in got], want, to_sqlite(sql))
        bad = self.rows("QPOSCommon", SubCommand="RunSQL", SQL="SELECT nonsense FROM")
        self.assertEqual(bad[0]["Result"], "Fail")

    def test_reply_table_overrides_a_handler(self):
        sim = RecorderSim(replies={"SetRelay": {"fields": {"Result": "fail"}, "delay_ms": 1}})
        LocalServices(sim, table_commands=["SetRelay"])
        sim.start()
        self.addCleanup(sim.stop)
        got = ask(sim.ports[0], request_text("SetRelay", RelayNo="1", Enabled="TRUE")).message.row_dicts()
        self.assertEqual(got, [{"Result": "fail"}])


if __name__ == "__main__":
    unittest.main()
