"""The build step's split of a qualified routine name into scope and routine: the last "::" outside
brackets, also where an operator's name stands inside a template or a lambda's scope."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import vddata  # noqa: E402

CASES = [
    ("Bar", ("", "Bar")),
    ("ns::TFoo::Bar", ("ns::TFoo", "Bar")),
    ("ns::T::operator<", ("ns::T", "operator<")),
    ("std::vector<int, A<int> >::operator[]", ("std::vector<int, A<int> >", "operator[]")),
    ("std::_Function_handler<void (), std::_Bind<void (T::*(T*))()> >::operator()",
     ("std::_Function_handler<void (), std::_Bind<void (T::*(T*))()> >", "operator()")),
    # A lambda inside a lambda's call operator, wrapped in a std::function handler.
    ("std::_Function_handler<bool (unsigned int const*), S::Decode(R const&)::{lambda(V&)#3}::operator()(V&) const"
     "::{lambda(unsigned int const*)#1}>::_M_invoke",
     ("std::_Function_handler<bool (unsigned int const*), S::Decode(R const&)::{lambda(V&)#3}::operator()(V&) const"
      "::{lambda(unsigned int const*)#1}>", "_M_invoke")),
    ("(anonymous namespace)::Run", ("(anonymous namespace)", "Run")),
]

failures = [(name, vddata.split_scope(name), want) for name, want in CASES if vddata.split_scope(name) != want]
for name, got, want in failures:
    print(f"FAIL {name!r}: {got} instead of {want}")
print(f"{len(CASES) - len(failures)} of {len(CASES)} names split as expected")
sys.exit(1 if failures else 0)
