"""The page in a real browser: Debian's chromium, headless, driven by
chromium-driver through Debian's python3-selenium."""

from __future__ import annotations

import os
import pathlib
import tempfile

import pytest

from panel_process import Panel

selenium = pytest.importorskip("selenium", reason="python3-selenium is not installed")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

from panel_browser import chromium, configure_voltage, missing_programs, set_level, wait_text  # noqa: E402


def artifact_directory() -> pathlib.Path:
    directory = pathlib.Path(os.environ.get("KT5241_PANEL_ARTIFACTS", tempfile.gettempdir()))
    directory.mkdir(parents=True, exist_ok=True)
    return directory


@pytest.fixture
def browser():
    missing = missing_programs()
    if missing:
        pytest.skip(f"{missing[0]} is not installed (Debian: chromium chromium-driver)")
    with chromium() as driver:
        yield driver


def lamp_on(driver, element_id: str) -> bool:
    return "on" in driver.find_element(By.ID, element_id).get_attribute("class").split()


@pytest.mark.parametrize("link", ["gpib", "serial"])
def test_sets_reads_back_refuses_and_every_tab_follows(browser, link):
    with Panel(link) as panel:
        browser.get(panel.url)
        wait_text(browser, "identification", "KT,5241 simulator")
        assert browser.find_element(By.ID, "mode-voltage").is_selected()

        configure_voltage(browser, "10V", "50 mA")
        wait_text(browser, "vc-readback", "range 10V, current limit 50 mA, sense int")

        set_level(browser, "1.5")
        wait_text(browser, "level-readback", "1.5 V")
        wait_text(browser, "level-message", "1.5 V: done")
        wait_text(browser, "mode-note", "the source is a voltage source")

        # 15 V does not fit the 10 V range: the instrument's own error shows
        # next to the field, and the field goes back to what the instrument holds.
        set_level(browser, "15")
        message = wait_text(browser, "level-message", '-222,"Data out of range"')
        assert message.startswith("15 V: ")
        assert "error" in browser.find_element(By.ID, "level-message").get_attribute("class")
        assert browser.find_element(By.ID, "level-readback").text == "1.5 V"
        WebDriverWait(browser, 10).until(
            lambda d: d.find_element(By.ID, "level-input").get_attribute("value") == "1.5")
        wait_text(browser, "errors-list", '-222,"Data out of range"')
        assert lamp_on(browser, "lamp-execution-error")
        browser.save_screenshot(str(artifact_directory() / f"panel-{link}.png"))

        # What the panel itself refuses (nothing sent) stays next to the field
        # while newer states come in.
        set_level(browser, "1.5.0")
        wait_text(browser, "level-message", "is not a voltage")
        shown = int(browser.find_element(By.TAG_NAME, "body").get_attribute("data-revision"))
        WebDriverWait(browser, 10).until(
            lambda d: int(d.find_element(By.TAG_NAME, "body").get_attribute("data-revision")) >= shown + 2)
        assert "nothing was sent" in browser.find_element(By.ID, "level-message").text
        assert browser.find_element(By.ID, "level-readback").text == "1.5 V"

        # A second tab sees the same state, and a change made there appears
        # in the first.
        first = browser.current_window_handle
        browser.switch_to.new_window("tab")
        browser.get(panel.url)
        wait_text(browser, "level-readback", "1.5 V")
        wait_text(browser, "level-message", '-222,"Data out of range"')
        set_level(browser, "2.25")
        wait_text(browser, "level-readback", "2.25 V")
        browser.switch_to.window(first)
        wait_text(browser, "level-readback", "2.25 V")
        wait_text(browser, "level-message", "2.25 V: done")
