"""Where `make install` puts the package icv, as the interpreter running this
script sees it (the build runs it with the interpreter it builds for).

    install_site.py folder PREFIX   prints the package folder relative to PREFIX
    install_site.py searched DIR    exits 0 when the interpreter imports from DIR
                                    without PYTHONPATH, else prints the PYTHONPATH

The folder is the one the interpreter's own install schemes give for the
prefix: its user site when PREFIX is its user base (~/.local), the scheme
whose prefix PREFIX is (Debian: /usr/local for posix_local, /usr for
deb_system), and for any other prefix posix_prefix's folder under it, which
the interpreter does not search.
"""
import os
import site
import sys
import sysconfig


def same(a, b):
    return os.path.realpath(a) == os.path.realpath(b)


def package_folder(prefix):
    if same(prefix, site.getuserbase()):
        return os.path.relpath(sysconfig.get_path("platlib", f"{os.name}_user"), site.getuserbase())
    schemes = sysconfig.get_scheme_names()
    for scheme in (sysconfig.get_default_scheme(), "deb_system", "posix_prefix"):
        if scheme in schemes:
            paths = sysconfig.get_paths(scheme)
            if same(paths["data"], prefix):
                return os.path.relpath(paths["platlib"], paths["data"])
    platlib = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(platlib, prefix)


def searched(folder):
    return any(same(folder, entry) for entry in sys.path if entry)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("folder", "searched"):
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "folder":
        print(package_folder(argv[2]))
        return 0
    if searched(argv[2]):
        return 0
    print(f"{sys.executable} does not search {argv[2]}: to import icv, set PYTHONPATH={argv[2]}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
