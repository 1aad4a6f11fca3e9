"""Debian's chromium, headless, driven by chromium-driver through Debian's
python3-selenium, and the steps on the panel's page that the browser test
and screenshot.py share."""

from __future__ import annotations

import contextlib
import os
import shutil
import tempfile
from typing import Iterator, List

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def missing_programs() -> List[str]:
    return [program for program in (CHROMIUM, CHROMEDRIVER) if not os.access(program, os.X_OK)]


@contextlib.contextmanager
def chromium() -> Iterator[webdriver.Chrome]:
    """A headless chromium with a profile of its own, removed afterwards."""
    profile = tempfile.mkdtemp(prefix="kt5241-panel-chromium-")
    try:
        options = Options()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={profile}", "--window-size=1280,1200"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # chromium refuses to run as root with its sandbox
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        try:
            yield driver
        finally:
            driver.quit()
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def wait_text(driver, element_id: str, expected: str, timeout: float = 10.0) -> str:
    WebDriverWait(driver, timeout).until(lambda d: expected in d.find_element(By.ID, element_id).text,
                                         f"#{element_id} never showed {expected!r}")
    return driver.find_element(By.ID, element_id).text


def set_level(driver, text: str) -> None:
    field = driver.find_element(By.ID, "level-input")
    field.clear()
    field.send_keys(text)
    driver.find_element(By.ID, "level-set").click()


def configure_voltage(driver, voltage_range: str, current_limit: str) -> None:
    Select(driver.find_element(By.ID, "vc-range")).select_by_value(voltage_range)
    limit = driver.find_element(By.ID, "vc-limit")
    limit.clear()
    limit.send_keys(current_limit)
    driver.find_element(By.ID, "vc-apply").click()
