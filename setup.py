"""The extension of `pip install .`: the project's CMake build makes the
package folder wheel/icv (the extension, the framework library and the
modules; see python/CMakeLists.txt), which goes into the package beside the
Python sources. CMAKE_ARGS adds options to the configure step, e.g.
CMAKE_ARGS=-DICV_TRANSLIT_PLUGIN=/usr/lib/iconv/64/cjkv_translit.so.1 for
the plug-in of the Debian package."""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9][0-9.]*)", text)
    if match is None:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", "-DICV_PYTHON_WHEEL=ON", f"-DICV_PYTHON={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "icv_python_wheel"], check=True)
        shutil.copytree(build / "wheel" / "icv", package, dirs_exist_ok=True)


setup(
    version=project_version(),
    ext_modules=[Extension("icv._icv", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # The checkout's build/ is CMake's (make install): setuptools builds beside it.
    options={"build": {"build_base": "build-pip"}},
)
