"""Makes the README's picture of the panel (docs/panel.png): a few minutes of
settings against the simulator, a limit reached, a refusal, then a
screenshot.  Not a test; run by hand:

    KT5241_TOOL_PROGRAM=build/kt5241 /usr/bin/python3 tests/panel/screenshot.py docs/panel.png
"""

from __future__ import annotations

import sys
import time

from panel_browser import chromium, configure_voltage, set_level, wait_text
from panel_process import Panel

from selenium.webdriver.common.by import By


def main(target: str) -> None:
    with chromium() as browser, Panel("gpib", ["--sim-control", "load 5 100"]) as panel:
        browser.get(panel.url)
        wait_text(browser, "identification", "KT,5241")
        configure_voltage(browser, "10V", "50 mA")
        wait_text(browser, "vc-readback", "range 10V")
        for volts, pause in (("1", 25), ("2.5", 30), ("4", 25), ("6", 20), ("3", 25), ("1.5", 20)):
            set_level(browser, volts)
            time.sleep(pause)
        set_level(browser, "15")
        wait_text(browser, "level-message", "Data out of range")
        console = browser.find_element(By.ID, "console-input")
        for message in ("*IDN?", "SOUR:VOLT?", "SOUR:CURR:PROT1?"):
            console.send_keys(message)
            browser.find_element(By.ID, "console-send").click()
            time.sleep(1)
        time.sleep(2)
        browser.save_screenshot(target)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "panel.png")
