"""make install places the package where the prefix's Python finds it."""
import os
import re
import site
import subprocess
import sys
import sysconfig

import pytest

import icv

BUILD = os.environ["ICV_TEST_BUILD_DIR"]
SITE = os.environ["ICV_TEST_PYTHON_SITE"]
LIBDIR = os.environ["ICV_TEST_LIBDIR"]
SOURCE_DIR = os.environ["ICV_TEST_SOURCE_DIR"]
INSTALL_SITE = os.path.join(SOURCE_DIR, "python", "install_site.py")


def install_site(*args, env=None):
    return subprocess.run([sys.executable, INSTALL_SITE, *args], capture_output=True, text=True, env=env)


def without_pythonpath():
    return {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}


# Prefixes the interpreter has a scheme for: the package folder under each is
# one it searches (the user site once it exists), as site and sysconfig say.
SEARCHED_PREFIXES = {
    "user base": (site.getuserbase(), site.getusersitepackages()),
    "default scheme": (sysconfig.get_paths()["data"], sysconfig.get_paths()["platlib"]),
}
if "deb_system" in sysconfig.get_scheme_names():
    SEARCHED_PREFIXES["Debian's own"] = (sysconfig.get_paths("deb_system")["data"],
                                         sysconfig.get_paths("deb_system")["platlib"])


@pytest.mark.parametrize("prefix, folder", SEARCHED_PREFIXES.values(), ids=SEARCHED_PREFIXES.keys())
def test_the_package_folder_is_the_interpreters_own_for_the_prefix(prefix, folder):
    run = install_site("folder", prefix)
    assert run.returncode == 0, run.stderr
    assert os.path.join(prefix, run.stdout.strip()) == folder


def test_another_prefix_gets_a_folder_under_it_and_the_pythonpath_to_set(tmp_path):
    prefix = str(tmp_path / "opt")
    run = install_site("folder", prefix)
    assert run.returncode == 0, run.stderr
    folder = os.path.join(prefix, run.stdout.strip())
    assert folder.startswith(prefix + os.sep) and folder not in sys.path
    searched = install_site("searched", folder, env=without_pythonpath())
    assert searched.returncode == 1 and f"PYTHONPATH={folder}" in searched.stdout
    default_site = sysconfig.get_paths()["platlib"]
    assert install_site("searched", default_site, env=without_pythonpath()).returncode == 0


def test_the_version_is_the_projects():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read()).group(1)
    assert icv.__version__ == version


def test_install_into_an_unsearched_prefix_names_the_pythonpath(tmp_path):
    prefix = tmp_path / "prefix"
    run = subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], env=without_pythonpath(),
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    folder = prefix / SITE
    assert f"set PYTHONPATH={folder}" in run.stdout + run.stderr
    check = subprocess.run([sys.executable, "-c", "import icv; print(icv.__file__, icv.__version__)"],
                           env=dict(without_pythonpath(), PYTHONPATH=str(folder)), cwd=tmp_path,
                           capture_output=True, text=True)
    assert check.returncode == 0, check.stderr
    assert check.stdout.split() == [str(folder / "icv" / "__init__.py"), icv.__version__]


def test_staged_install_imports_and_names_the_installed_modules(tmp_path):
    env = dict(os.environ, DESTDIR=str(tmp_path))
    staged = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr/local"], env=env, check=True,
                            capture_output=True, text=True)
    assert "PYTHONPATH" not in staged.stdout + staged.stderr  # staged: not yet where it is used
    package = tmp_path / "usr/local" / SITE / "icv"
    assert {"__init__.py", "codec.py", "errors.py", "dask.py", "_version.py", "py.typed", "_icv.pyi"} <= set(
        os.listdir(package))
    # Debian's interpreter looks in that folder for /usr/local.
    check = subprocess.run([sys.executable, "-c", "import sys; print(sys.path)"], capture_output=True, text=True)
    assert os.path.join("/usr/local", SITE) in check.stdout
    # The installed extension finds the installed framework library by its
    # own location and loads modules from the install location.
    run = subprocess.run(
        [sys.executable, "-c", "import icv, codecs; print(icv.module_dir()); print(codecs.lookup('johap92').name)"],
        env=dict(os.environ, PYTHONPATH=str(package.parent)), cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [os.path.join("/usr/local", LIBDIR, "iconv"), "johap92"]
