"""setuptools reads the package's metadata from pyproject.toml; this file
only sends its work files (build/, kt5241.egg-info/) to a scratch directory,
so that `pip install ./python` leaves the source tree as it was."""

import atexit
import shutil
import tempfile

from setuptools import setup

scratch = tempfile.mkdtemp(prefix="kt5241-python-build-")
atexit.register(shutil.rmtree, scratch, ignore_errors=True)
setup(options={"build": {"build_base": scratch}, "egg_info": {"egg_base": scratch}})
