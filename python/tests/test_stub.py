"""The type stub of the extension names what the extension has: every public
function, constant, class and class member, no more and no fewer."""
import ast
import inspect
import os

import pytest

from icv import _icv

STUB = os.path.join(os.path.dirname(_icv.__file__), "_icv.pyi")


def stub_tree():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read())


def defined_names(body):
    names = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
    return {name for name in names if not name.startswith("_")}


def public(names):
    return {name for name in names if not name.startswith("_")}


def test_stub_names_the_module_members():
    assert defined_names(stub_tree().body) == public(vars(_icv))


@pytest.mark.parametrize("cls", [_icv.Conversion, _icv.Decoder], ids=lambda c: c.__name__)
def test_stub_names_the_class_members(cls):
    node = next(n for n in stub_tree().body if isinstance(n, ast.ClassDef) and n.name == cls.__name__)
    assert defined_names(node.body) == public(vars(cls))


def test_stub_functions_take_the_arguments_the_docstrings_name():
    # The extension's docstrings start "name(arguments)": the stub's
    # positional parameters (less self) follow them in number.
    tree = stub_tree()
    owners = [(tree, _icv)] + [(n, getattr(_icv, n.name)) for n in tree.body if isinstance(n, ast.ClassDef)]
    checked = 0
    for owner_node, owner in owners:
        for node in owner_node.body:
            if not isinstance(node, ast.FunctionDef) or node.name.startswith("_"):
                continue
            member = inspect.getattr_static(owner, node.name)
            if isinstance(member, property):
                continue
            doc = (member.__doc__ or "").split("\n")[0]
            if not doc.startswith(node.name + "("):
                continue
            inside = doc[len(node.name) + 1:doc.index(")")]
            if "(" in inside:
                continue
            documented = [a for a in inside.split(",") if a.strip()]
            params = [a.arg for a in node.args.posonlyargs + node.args.args if a.arg != "self"]
            assert len(params) == len(documented), f"{owner.__name__}.{node.name}: {params} vs {doc}"
            checked += 1
    assert checked >= 8
