"""A setting saved on the panel of the whole terminal (`make run`'s script with
the panel simulator): the maintenance master code opens "<系统维护>"; a public
setting is edited and saved under the level-2 password, "公共定值保存成功" is
shown, the operation record 1245 is browsed in "<操作记录>", and after a restart
the stored value and the record are still there.

Each key waits for the screen change it causes (the text grid and the reversed
cells the simulator writes), never for a fixed time."""
import os
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import RunScript, private_root, run_env  # noqa: E402
from iec104_master import free_port  # noqa: E402
from panel_sim import DOWN, ENTER, ESC, PLUS, UP, Panel  # noqa: E402


def stored_public(root, row):
    """Public setting `row` as stored in the emulated EEPROM (floats from 0x10800)."""
    with open(os.path.join(root, "app/data/e2prom.bin"), "rb") as f:
        f.seek(0x10800 + 4 * row)
        return struct.unpack("<f", f.read(4))[0]


class PanelSaveTest(unittest.TestCase):
    def start(self, root):
        t = RunScript(run_env(root, free_port()))   # ports of its own
        self.assertTrue(t.out.wait_for("主循环启动...", 60), t.out.text())
        panel = Panel(root)
        self.assertTrue(panel.wait(lambda: "主 菜 单" in panel.screen() and panel.focused("运行工况"), 30),
                        panel.screen())
        return t, panel

    def main_row(self, panel, row):
        """From the main menu's first row down to `row`."""
        rows = ["运行工况", "参数设置", "运行管理", "记录查询", "系统维护", "装置信息"]
        for r in rows[1:rows.index(row) + 1]:
            panel.key(DOWN, lambda r=r: panel.focused(r), r)

    def test_public_setting_saved_browsed_and_kept(self):
        root = private_root("save")
        t = None
        try:
            t, p = self.start(root)
            # The maintenance master code opens the maintenance menu.
            self.main_row(p, "系统维护")
            p.key(ENTER, lambda: "密码:" in p.screen(), "maintenance password")
            p.entry("9043", 64)
            p.key(ENTER, lambda: "<系统维护>" in p.screen() and p.focused("装置测试"), "take 9043")
            p.key(ESC, lambda: "主 菜 单" in p.screen(), "back to the main menu")
            p.wait(lambda: p.focused("运行工况") or p.focused("系统维护"))
            # Back to the first row, then the setting management of the operation menu.
            while not p.focused("运行工况"):
                p.key(UP, lambda f=p.focus(): p.focus() != f, "up")
            self.main_row(p, "运行管理")
            p.key(ENTER, lambda: "<运行管理>" in p.screen() and p.focused("时间设置"), "operation menu")
            for r in ("电池管理", "FA解锁", "定值管理"):
                p.key(DOWN, lambda r=r: p.focused(r), r)
            p.key(ENTER, lambda: "<定值管理>" in p.screen() and p.focused("定值查询"), "setting management")
            p.key(DOWN, lambda: p.focused("定值整定"), "setting edit")
            p.key(ENTER, lambda: "整定区号" in p.screen(), "area entry")
            p.key(ENTER, lambda: any(y == 60 for y, _, _ in p.focus()), "edit the area")
            p.key(ENTER, lambda: "公共定值" in p.screen() and p.focused("公共定值"), "area 0")
            p.key(ENTER, lambda: "1.设备参数" in p.screen(), "public groups")
            p.key(DOWN, lambda: p.focused("2.电压参数"), "voltage group")
            p.key(ENTER, lambda: "过电压投退" in p.screen(), "voltage settings")
            value_y = [int(l[1:4]) for l in p.screen().splitlines() if "过电压投退" in l][0] + 16
            p.key(ENTER, lambda: any(y == value_y for y, _, _ in p.focus()), "edit the strap")
            self.assertTrue(p.line(value_y).startswith("退 出"), p.screen())
            p.key(PLUS, lambda: p.line(value_y).startswith("投 入"), "step to 投入")
            # Taken: the whole row is the focus again, no longer the edit cursor.
            p.key(ENTER, lambda: any(y == value_y and t.startswith("投 入") for y, _, t in p.focus()), "take it")
            p.key(ESC, lambda: "<公共定值保存>" in p.screen() and p.focused("保存"), "save prompt")
            p.key(ENTER, lambda: "二级密码:" in p.screen(), "level-2 password")
            self.assertEqual(stored_public(root, 11), 0.0)
            p.entry("5827", 64)
            p.key(ENTER, lambda: "公共定值保存成功" in p.screen(), "save")
            self.assertEqual(stored_public(root, 11), 1.0)
            t.stop(grace=20)
            t = None
            # After a restart: the record in the operation records, the value stored.
            t, p = self.start(root)
            self.main_row(p, "记录查询")
            p.key(ENTER, lambda: "<记录查询>" in p.screen() and p.focused("事件记录"), "records")
            p.key(DOWN, lambda: p.focused("操作记录"), "operation records")
            p.key(ENTER, lambda: "<操作记录>" in p.screen(), "browse")
            # The newest record is the restart's power-on; Down steps to older ones.
            for _ in range(3):
                if "公共定值整定成功" in p.screen():
                    break
                head = p.line(0)
                p.key(DOWN, lambda h=head: "<操作记录>" in p.line(0) and p.line(0) != h
                      and p.line(52).strip() != "", "older record")
            self.assertIn("公共定值整定成功", p.screen())
            self.assertEqual(stored_public(root, 11), 1.0)
        finally:
            if t:
                t.stop(grace=20)
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
