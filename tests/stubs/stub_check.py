"""Compares a type stub (.pyi) with its module as it is at run time: the classes and their bases,
the functions, methods, properties and constants, the argument names and which of them have
defaults, and the types of the arguments and results of compiled functions. Run-time signatures
come from pybind11's docstrings (its functions carry no `__text_signature__`), or from `inspect`
for anything written in Python."""
import ast
import enum
import importlib
import inspect
import re

# What every class has or pybind11 adds by itself; a stub need not repeat it.
_IMPLICIT = {"__dict__", "__doc__", "__module__", "__weakref__", "__hash__"}


class _Probe(enum.Enum):
    ONLY = 0


# What the enum machinery gives every enumeration class.
_ENUM_IMPLICIT = set(vars(_Probe)) - {"ONLY"}
_QUOTES = "'\""
_OPENING, _CLOSING = "([{<", ")]}>"


def _unquoted(text):
    """(index, character, bracket depth) of every character of text outside quotes."""
    depth, quote = 0, None
    for i, c in enumerate(text):
        if quote:
            quote = None if c == quote and text[i - 1] != "\\" else quote
            continue
        if c in _QUOTES:
            quote = c
            continue
        depth -= c in _CLOSING
        yield i, c, depth
        depth += c in _OPENING


def parse_signature(line, name):
    """[(argument, has_default), ...] of one pybind11 signature line `name(a: T, b: U = d) -> R`."""
    inside = line[line.index(name + "(") + len(name) + 1:]
    inside = inside[:next(i for i, _, depth in _unquoted(inside) if depth < 0)]
    cuts = [-1] + [i for i, c, depth in _unquoted(inside) if c == "," and depth == 0] + [len(inside)]
    arguments = []
    for part in (inside[a + 1:b].strip() for a, b in zip(cuts, cuts[1:])):
        if part:
            argument = re.match(r"\*{0,2}\w*|/", part).group(0)
            arguments.append((argument, re.search(r"\s=\s", part) is not None))
    return arguments


def parse_types(line, name):
    """([type of each argument, or None], result type or None) of one pybind11 signature line."""
    start = line.index(name + "(") + len(name) + 1
    inside = line[start:]
    end = next(i for i, _, depth in _unquoted(inside) if depth < 0)
    rest, inside = inside[end + 1:], inside[:end]
    cuts = [-1] + [i for i, c, depth in _unquoted(inside) if c == "," and depth == 0] + [len(inside)]
    types = []
    for part in (inside[a + 1:b].strip() for a, b in zip(cuts, cuts[1:])):
        if not part:
            continue
        colon = next((i for i, c, depth in _unquoted(part) if c == ":" and depth == 0), None)
        if colon is None:
            types.append(None)
            continue
        shown = part[colon + 1:]
        equals = next((i for i, c, depth in _unquoted(shown) if c == "=" and depth == 0), None)
        types.append((shown if equals is None else shown[:equals]).strip())
    result = re.match(r"\s*->\s*(.*)$", rest)
    return types, result.group(1).strip() if result else None


def runtime_types(function, name):
    """parse_types of every overload of a compiled function (None for one written in Python)."""
    lines = (getattr(function, "__doc__", None) or "").splitlines()
    if not lines or not lines[0].startswith(name + "("):
        return None
    if len(lines) > 1 and lines[1].startswith("Overloaded function."):
        return [parse_types(l, name) for l in lines if re.match(r"\d+\. " + re.escape(name) + r"\(", l)]
    return [parse_types(lines[0], name)]


# Names that read alike on both sides: the stubs import typing's and VTK's names, run-time
# signatures spell typing's bare and VTK's by class name alone (the VTK caster's name).
_TYPING = {"Any", "Callable", "ClassVar", "Dict", "Iterable", "Iterator", "List", "Mapping", "Optional",
           "Sequence", "Set", "Tuple", "Type", "Union"}


class _Names(ast.NodeTransformer):
    """Rewrites a type expression into one canonical text: every name full (resolve), Optional[X] as
    Union[X, None], Any as object, numpy's ndarray without its element type."""

    def __init__(self, resolve):
        self.resolve = resolve

    def visit_Constant(self, node):
        if isinstance(node.value, str):  # a forward reference: "Pose"
            return self.visit(ast.parse(node.value, mode="eval").body)
        return node

    def _dotted(self, node):
        parts = []
        while isinstance(node, ast.Attribute):
            parts.append(node.attr)
            node = node.value
        if not isinstance(node, ast.Name):
            return None
        return ".".join([self.resolve(node.id)] + parts[::-1])

    def _named(self, node):
        full = self._dotted(node)
        if full is None:
            return self.generic_visit(node)
        if full.startswith("typing."):
            full = full[len("typing."):]
        if full.startswith("vtkmodules."):
            full = full.rsplit(".", 1)[1]
        if full == "Any":
            full = "object"
        return ast.parse(full, mode="eval").body

    visit_Name = visit_Attribute = _named

    def visit_Subscript(self, node):
        value = self.visit(node.value)
        index = self.visit(node.slice)
        if isinstance(index, ast.Constant) and isinstance(index.value, int):  # a C++ array's `float[6]`
            return value
        if ast.unparse(value) == "numpy.ndarray":
            return value
        if ast.unparse(value) == "Optional":
            return ast.parse(f"Union[{ast.unparse(index)}, None]", mode="eval").body
        return ast.Subscript(value=value, slice=index, ctx=ast.Load())


def canonical_type(text, resolve=lambda name: name):
    """The one text of a type expression, names resolved; None stays None."""
    if text is None:
        return None
    try:
        tree = ast.parse(text, mode="eval").body if isinstance(text, str) else text
    except SyntaxError:  # a C++ type pybind11 could not name: `detail::accessor<...>`
        return text
    return ast.unparse(_Names(resolve).visit(tree))


def _from_inspect(function):
    arguments, keyword_marked = [], False
    parameters = list(inspect.signature(function).parameters.values())
    for i, p in enumerate(parameters):
        if p.kind is p.KEYWORD_ONLY and not keyword_marked:
            arguments.append(("*", False))
        keyword_marked = keyword_marked or p.kind in (p.KEYWORD_ONLY, p.VAR_POSITIONAL)
        prefix = {p.VAR_POSITIONAL: "*", p.VAR_KEYWORD: "**"}.get(p.kind, "")
        arguments.append((prefix + p.name, p.default is not p.empty))
        if p.kind is p.POSITIONAL_ONLY and (i + 1 == len(parameters) or parameters[i + 1].kind is not p.POSITIONAL_ONLY):
            arguments.append(("/", False))
    return arguments


def runtime_signatures(function, name):
    """Every signature (one per overload) of a run-time function, as parse_signature gives it."""
    lines = (getattr(function, "__doc__", None) or "").splitlines()
    if lines and lines[0].startswith(name + "("):
        if len(lines) > 1 and lines[1].startswith("Overloaded function."):
            return [parse_signature(l, name) for l in lines if re.match(r"\d+\. " + re.escape(name) + r"\(", l)]
        return [parse_signature(lines[0], name)]
    try:
        return [_from_inspect(function)]
    except (TypeError, ValueError):
        return None  # a builtin without any signature: nothing to compare


def stub_types(node):
    """([annotation of each argument, in stub_signature's order, or None], result annotation or None)."""
    arguments = node.args
    types = []
    for i, a in enumerate(arguments.posonlyargs + arguments.args):
        types.append(a.annotation)
        if arguments.posonlyargs and i + 1 == len(arguments.posonlyargs):
            types.append("/")
    if arguments.vararg:
        types.append(arguments.vararg.annotation)
    elif arguments.kwonlyargs:
        types.append("*")
    types += [a.annotation for a in arguments.kwonlyargs]
    if arguments.kwarg:
        types.append(arguments.kwarg.annotation)
    return types, node.returns


def stub_signature(node):
    arguments = node.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [False] * (len(positional) - len(arguments.defaults)) + [True] * len(arguments.defaults)
    result = []
    for i, (a, default) in enumerate(zip(positional, defaults)):
        result.append((a.arg, default))
        if arguments.posonlyargs and i + 1 == len(arguments.posonlyargs):
            result.append(("/", False))
    if arguments.vararg:
        result.append(("*" + arguments.vararg.arg, False))
    elif arguments.kwonlyargs:
        result.append(("*", False))
    result += [(a.arg, d is not None) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    if arguments.kwarg:
        result.append(("**" + arguments.kwarg.arg, False))
    return result


def _decorators(node):
    names = set()
    for d in node.decorator_list:
        names.add(d.id if isinstance(d, ast.Name) else d.attr if isinstance(d, ast.Attribute) else "")
        if isinstance(d, ast.Attribute) and d.attr == "setter":
            names.add("setter")
    return names


class StubMember:
    """One name a stub class or module declares: kind is function, static, class, property or attribute."""

    def __init__(self, kind):
        self.kind, self.signatures, self.writable = kind, [], kind == "attribute"
        self.types = []  # stub_types of each signature
        self.annotation = None  # an attribute's annotation, a property's result


def stub_members(body):
    members = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            decorators = _decorators(node)
            if "setter" in decorators:
                members.setdefault(node.name, StubMember("property")).writable = True
                continue
            kind = ("property" if "property" in decorators else "static" if "staticmethod" in decorators
                    else "class" if "classmethod" in decorators else "function")
            member = members.setdefault(node.name, StubMember(kind))
            member.signatures.append(stub_signature(node))
            member.types.append(stub_types(node))
            if kind == "property":
                member.annotation = node.returns
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            members[node.target.id] = StubMember("attribute")
            members[node.target.id].annotation = node.annotation
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name):
                    members[target.id] = StubMember("attribute")
        elif isinstance(node, ast.ClassDef):
            members[node.name] = StubMember("class")
        elif isinstance(node, ast.ImportFrom) and any(alias.name == "*" for alias in node.names):
            # A module that copies a package module's names (the constants) says so with a star import.
            source = importlib.import_module(node.module)
            for name, value in vars(source).items():
                if not name.startswith("_") and not inspect.ismodule(value):
                    members[name] = StubMember("attribute")
    return members


def _base_names(node):
    names = []
    for b in node.bases:
        b = b.value if isinstance(b, ast.Subscript) else b
        name = b.id if isinstance(b, ast.Name) else b.attr if isinstance(b, ast.Attribute) else None
        if name not in (None, "object", "Generic", "Protocol"):
            names.append(name)
    return names


def parse_stub(source):
    """{"": module members, class name: (base names, members)} of one stub's text."""
    tree = ast.parse(source)
    classes = {n.name: (_base_names(n), stub_members(n.body)) for n in tree.body if isinstance(n, ast.ClassDef)}
    return stub_members(tree.body), classes


def _static_lookup(cls, name):
    for klass in cls.__mro__:
        if name in vars(klass):
            return vars(klass)[name]
    return None


def _owner(cls, name):
    """The class of cls's MRO that defines name."""
    return next((klass for klass in cls.__mro__ if name in vars(klass)), None)


def _runtime_kind(value):
    if isinstance(value, staticmethod):
        return "static", value.__func__
    if isinstance(value, classmethod):
        return "class", value.__func__
    if isinstance(value, property) or inspect.isdatadescriptor(value):
        return "property", value
    if inspect.isclass(value):
        return "class", value
    if callable(value) or inspect.ismethoddescriptor(value):
        return "function", value
    return "attribute", value


def _writable(descriptor):
    return getattr(descriptor, "fset", None) is not None or type(descriptor).__name__ == "getset_descriptor"


def _stub_names(module_name, source, stubs):
    """{name: full name} of what a stub's annotations may name: its imports, its classes, and each of
    its type variables, which stands for the class of that name that some stub declares."""
    names = {}
    tree = ast.parse(source)
    for node in tree.body:
        if isinstance(node, ast.Import):
            names.update({a.asname or a.name: a.name for a in node.names})
        elif isinstance(node, ast.ImportFrom) and node.module:
            names.update({a.asname or a.name: f"{node.module}.{a.name}" for a in node.names if a.name != "*"})
        elif isinstance(node, ast.ClassDef):
            names[node.name] = f"{module_name}.{node.name}"
    for node in tree.body:
        if (isinstance(node, ast.Assign) and isinstance(node.value, ast.Call)
                and ast.unparse(node.value.func).endswith("TypeVar")):
            variable = node.value.args[0].value
            names[variable] = next((f"{m}.{variable}" for m, (_, classes) in stubs.items() if variable in classes),
                                   variable)
    return names


class _Checker:
    def __init__(self, module, source, other_stubs):
        self.module, self.problems = module, []
        self.members, self.classes = parse_stub(source)
        self.stubs = dict(other_stubs)
        self.stubs[module.__name__] = (self.members, self.classes)
        names = _stub_names(module.__name__, source, self.stubs)
        self.resolve = lambda name: names.get(name, name)

    def compare_types(self, where, stub, function, name, owner):
        """Each argument's and the result's type of every compiled overload against its stub's."""
        found = runtime_types(function, name)
        if found is None:
            return
        by_arguments = {tuple(s): t for s, t in zip(stub.signatures, stub.types)}
        for arguments, (types, result) in zip(runtime_signatures(function, name), found):
            stub_types = by_arguments.get(tuple(arguments))
            if stub_types is None:
                continue
            annotations, stub_result = stub_types
            for (argument, _), shown, annotation in zip(arguments, types, annotations):
                if argument in ("/", "*") or argument.startswith("*"):
                    continue
                if annotation is None:
                    if argument != "self" or owner is None:
                        continue
                    expected = f"{owner.__module__}.{owner.__qualname__}"
                else:
                    expected = canonical_type(annotation, self.resolve)
                if canonical_type(shown) != expected:
                    self.report(where, f"argument {argument} is {expected} in the stub, {shown} at run time")
            if stub_result is not None and result is not None:
                expected = canonical_type(stub_result, self.resolve)
                if canonical_type(result) != expected:
                    self.report(where, f"returns {expected} in the stub, {result} at run time")

    def report(self, where, text):
        self.problems.append(f"{self.module.__name__}.{where}: {text}")

    def compare_property_type(self, where, stub, descriptor):
        """The result type of a compiled property's getter against the stub's annotation."""
        lines = (getattr(getattr(descriptor, "fget", None), "__doc__", None) or "").splitlines()
        shown = re.match(r"\(.*\) -> (.*)$", lines[0]) if lines else None
        if shown is None or stub.annotation is None:
            return
        expected = canonical_type(stub.annotation, self.resolve)
        if canonical_type(shown.group(1)) != expected:
            self.report(where, f"is {expected} in the stub, {shown.group(1)} at run time")

    def compare_signatures(self, where, stub, function, name, record_fields=None, owner=None):
        found = runtime_signatures(function, name)
        if found is None or not stub.signatures:
            return
        if record_fields is not None and found == [[("self", False), ("*args", False), ("**kwargs", False)]]:
            # A record takes its fields by position or keyword, defaults known only to the class.
            expected = [["self", *record_fields]]
            if [[a for a, _ in s] for s in stub.signatures] != expected:
                self.report(where, f"arguments {[a for a, _ in stub.signatures[0]]} in the stub, "
                                   f"fields {expected[0]} at run time")
            return
        if sorted(stub.signatures) != sorted(found):
            shown = lambda signatures: " | ".join(", ".join(a + ("=..." if d else "") for a, d in s) for s in signatures)
            self.report(where, f"arguments ({shown(stub.signatures)}) in the stub, ({shown(found)}) at run time")
        else:
            self.compare_types(where, stub, function, name, owner)

    def compare_member(self, where, stub, value, name, record_fields=None, owner=None):
        if value is None:
            if stub.kind != "attribute":  # an annotation may name an instance attribute
                self.report(where, "in the stub, not at run time")
            return
        kind, function = _runtime_kind(value)
        if kind == "property" and stub.kind in ("attribute", "property"):
            self.compare_property_type(where, stub, value)
        if stub.kind == "attribute":
            if kind == "property" and not _writable(value):
                self.report(where, "read-only at run time, writable in the stub (use @property)")
            elif kind in ("function", "static", "class"):
                self.report(where, "a method at run time, an attribute in the stub")
        elif stub.kind == "property":
            if kind != "property":
                self.report(where, f"a {kind} at run time, a property in the stub")
            elif _writable(value) != stub.writable:
                self.report(where, "writable at run time, read-only in the stub" if _writable(value)
                            else "read-only at run time, writable in the stub")
        elif stub.kind != kind:
            names = {"function": "a method", "static": "a static method", "class": "a class method or class",
                     "property": "a property", "attribute": "a value"}
            self.report(where, f"{names[kind]} at run time, {names[stub.kind]} in the stub")
        elif kind != "class":
            self.compare_signatures(where, stub, function, name, record_fields, owner if kind == "function" else None)

    def stub_class(self, cls):
        return self.stubs.get(cls.__module__, ({}, {}))[1].get(cls.__name__)

    def check_class(self, name, cls):
        bases, members = self.classes[name]
        runtime_bases = [b.__name__ for b in cls.__bases__ if b is not object and b.__name__ != "pybind11_object"]
        if bases != runtime_bases:
            self.report(name, f"bases {bases} in the stub, {runtime_bases} at run time")
        fields = getattr(cls, "_FIELDS", None)
        for member, stub in members.items():
            self.compare_member(f"{name}.{member}", stub, _static_lookup(cls, member), member,
                                list(fields) if member == "__init__" and fields else None, _owner(cls, member))
        for member, value in vars(cls).items():
            if member in members or member in _IMPLICIT or member.startswith("_pybind11"):
                continue
            if issubclass(cls, enum.Enum) and member in _ENUM_IMPLICIT:
                continue
            if member.startswith("__") and member != "__init__" and hasattr(object, member):
                continue
            inherited = self.inherited_stub(cls, member)
            if inherited is None:
                self.report(f"{name}.{member}", "at run time, missing from the stub")
            else:  # declared by a base in the stub: the override must take what the stub says
                self.compare_member(f"{name}.{member}", inherited, value, member, owner=cls)

    def inherited_stub(self, cls, member):
        for base in cls.__mro__[1:]:
            found = self.stub_class(base)
            if found is not None and member in found[1]:
                return found[1][member]
        return None

    def run(self):
        module = self.module
        for name, stub in self.members.items():
            if not hasattr(module, name):
                self.report(name, "in the stub, not at run time")
                continue
            value = getattr(module, name)
            if stub.kind == "class":
                if not inspect.isclass(value):
                    self.report(name, "not a class at run time")
                else:
                    self.check_class(name, value)
            else:
                self.compare_member(name, stub, value, name)
        for name, value in vars(module).items():
            if name.startswith("__") or name in self.members or inspect.ismodule(value):
                continue
            defined_here = getattr(value, "__module__", None) == module.__name__
            if defined_here or not (inspect.isclass(value) or callable(value)):
                self.report(name, "at run time, missing from the stub")
        return self.problems


def check_stub(module, source, other_stubs=()):
    """Every difference between the stub text and the module, as one line each.

    other_stubs: (module name, parse_stub result) pairs of the stubs of other modules, where base
    classes of this module's classes are declared."""
    return _Checker(module, source, other_stubs).run()
