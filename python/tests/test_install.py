"""make install places the package where the prefix's Python finds it."""
import os
import subprocess
import sys

BUILD = os.environ["ICV_TEST_BUILD_DIR"]
SITE = os.environ["ICV_TEST_PYTHON_SITE"]
LIBDIR = os.environ["ICV_TEST_LIBDIR"]


def test_staged_install_imports_and_names_the_installed_modules(tmp_path):
    env = dict(os.environ, DESTDIR=str(tmp_path))
    subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr/local"], env=env, check=True,
                   capture_output=True)
    package = tmp_path / "usr/local" / SITE / "icv"
    assert {"__init__.py", "codec.py", "errors.py", "dask.py"} <= set(os.listdir(package))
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
