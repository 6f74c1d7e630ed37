#!/usr/bin/env python3
"""Finds co_await operands that build a temporary in their own argument list.

GCC 12 can destroy a temporary made inside a co_await's operand too early or twice (a
conditional's result, the result of a call bound to a reference parameter, a braced record, a
lambda that owns its captures). Such an argument is built as a named local first and the local
is awaited. For every co_await whose operand is a call, each argument of that call (and of
every call chained after it) is checked; an argument is refused when it is:

  - a conditional expression:           co_await f(c ? a : b)
  - a braced record:                    co_await f({a, b}), co_await f(Record{a, b})
  - a lambda owning captures by value:  co_await f([x = std::move(y)] { ... }), [=], [name]
  - a call result:                      co_await f(g(x)), co_await f(a.b())

Allowed forms (they make no temporary with a destructor, or make none at all):
  - names, members, subscripts, dereferences and address-of:  f(x, *p, a.b, v[i], &x)
  - literals, and arithmetic or comparisons of them:          f(1, "text", n + 1)
  - casts and reference helpers: std::move, std::forward, std::ref, std::cref,
    std::as_const, static_cast, const_cast, reinterpret_cast (of an allowed form)
  - lambdas capturing by reference or `this` only:            f([&] { ... }), [this, &x]
  - std::chrono durations and the asio completion tokens (trivial values).
A line may also end with the comment "// co_await-ok: <why>" for a call that returns a plain
value (a pointer, a number, a reference): the checker cannot see types.

usage: check_coawait.py [ROOT]   (runs its own table of cases first, then prints file:line: reason for each finding, exits 1 if any)
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".inc")
SKIP_DIRS = {".git", "build", "third_party"}
OK_MARK = "co_await-ok:"

ALLOWED_CALLS = {
    "std::move", "std::forward", "std::ref", "std::cref", "std::as_const",
    "static_cast", "const_cast", "reinterpret_cast",
}
ALLOWED_CALL_PREFIXES = ("std::chrono::",)
# Calls known to give a plain value (a view, a pointer, a reference, a number, a completion
# token, a time point or duration), matched on the name's last part.
TRIVIAL_RESULTS = {
    "buffer", "redirect_error", "as_tuple", "bind_cancellation_slot", "make_strand", "get", "data",
    "prepare", "size", "port", "real", "now_steady", "now", "clock", "error", "string_view", "min",
    "max", "deadline", "after", "timeout_duration", "delay", "wait_limit", "route_body_limit",
    "deps", "nodes", "blocking", "db", "cluster", "peers", "output", "link", "at", "node_id",
    "get_executor", "executor", "flag", "one", "is_tunnel_address", "v4", "token", "lock",
    # Awaitables handed to a combinator that runs them (the race, the strand hop, the group).
    "store", "run_all", "wait_for_all", "wait_for_one_error",
}
# Callees whose arguments are plain by construction (run_on takes a pool and two pointers).
PLAIN_ARGUMENT_CALLEES = {"run_blocking_detail::run_on"}
ALLOWED_NAMES_RE = re.compile(r"^(asio::|boost::asio::)?(use_awaitable|deferred|as_tuple\(.*\))$")


def blank_comments_and_strings(text):
    """Comments and literal contents become spaces (newlines kept); returns the text and the
    lines that carry the OK mark."""
    out = []
    ok_lines = set()
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            if OK_MARK in text[i:j]:
                ok_lines.add(line)
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            chunk = text[i:j]
            out.append("".join("\n" if ch == "\n" else " " for ch in chunk))
            line += chunk.count("\n")
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            chunk = text[i:j]
            out.append('""' + "".join("\n" if ch == "\n" else " " for ch in chunk[2:]))
            line += chunk.count("\n")
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out), ok_lines


OPEN = {"(": ")", "[": "]", "{": "}"}
CLOSE = set(OPEN.values())


def match(text, i):
    """Index just past the bracket group opening at text[i]."""
    stack = [OPEN[text[i]]]
    j = i + 1
    while j < len(text) and stack:
        ch = text[j]
        if ch in OPEN:
            stack.append(OPEN[ch])
        elif ch in CLOSE:
            stack.pop()
        j += 1
    return j


def template_end(text, i):
    """text[i] is '<': index past the matching '>' when it reads as template arguments."""
    depth, j = 0, i
    while j < len(text):
        ch = text[j]
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
            if depth == 0:
                k = j + 1
                while k < len(text) and text[k] in " \t\n":
                    k += 1
                if text.startswith("::", k) or (k < len(text) and text[k] in "({"):
                    return j + 1
                return None
        elif ch in "(":
            j = match(text, j) - 1
        elif ch in ";{}":
            return None
        j += 1
    return None


IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def opens_template(text, k):
    """Whether the '<' at text[k] opens template arguments: it follows a name directly."""
    return k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_") and k + 1 < len(text) and text[k + 1] not in " =<"


def split_args(inner):
    return [inner[a:b] for a, b in split_args_spans(inner, 0, len(inner))]


def top_level(text):
    """The text with every bracket group's contents removed (the brackets kept)."""
    out, depth = [], 0
    for ch in text:
        if ch in CLOSE:
            depth -= 1
        if depth == 0:
            out.append(ch)
        if ch in OPEN:
            depth += 1
    return "".join(out)


def lambda_owns(captures):
    """A capture of everything by copy, or one initialised from a move or a call, owns."""
    for cap in split_args(captures):
        if cap == "=" or ("=" in cap and "(" in cap) or "std::move" in cap:
            return True
    return False


def classify(arg):
    """None when the argument is an allowed form, else the reason."""
    flat = top_level(arg)
    if re.search(r"\?", flat) and not re.search(r"\?\s*$", flat):
        return "a conditional expression"
    if arg.startswith("{"):
        return "a braced record"
    if arg.startswith("["):
        end = match(arg, 0)
        if lambda_owns(arg[1:end - 1]):
            return "a lambda owning its captures"
        return None
    # Strip prefix operators and take the postfix chain.
    body = re.sub(r"^[*&!\s]+", "", arg)
    if ALLOWED_NAMES_RE.match(body):
        return None
    # Binary arithmetic of allowed operands: check each side.
    parts = re.split(r"\s(?:\+|-|\*|/|%|==|!=|<=|>=|&&|\|\||<<|>>)\s", top_level(body))
    if len(parts) > 1:
        return None if "(" not in top_level(body) else classify_chain(body)
    return classify_chain(body)


def classify_chain(body):
    i, n = 0, len(body)
    name = ""
    while i < n:
        m = IDENT.match(body, i)
        if m:
            name += m.group(0)
            i = m.end()
            if i < n and body[i] == "<":
                end = template_end(body, i)
                if end:
                    i = end
            continue
        if body.startswith("::", i):
            name += "::"
            i += 2
        elif body.startswith("->", i) or body[i] == ".":
            step = 2 if body[i] == "-" else 1
            name += body[i:i + step]
            i += step
        elif body[i] == "(":
            end = match(body, i)
            if name in ALLOWED_CALLS:
                inner = split_args(body[i + 1:end - 1])
                for a in inner:
                    r = classify(a)
                    if r:
                        return r
            elif name and not name.startswith(ALLOWED_CALL_PREFIXES) and \
                    re.split(r"::|\.|->", name)[-1] not in TRIVIAL_RESULTS:
                return "a call result (" + name + "(...))"
            elif not name:
                inner = body[i + 1:end - 1].strip()
                r = classify(inner) if inner else None
                if r:
                    return r
            name = ""
            i = end
        elif body[i] == "{":
            return "a braced record"
        elif body[i] == "[":
            i = match(body, i)
        elif body[i] in " \t\n":
            i += 1
        else:
            i += 1
    return None


def operand_calls(text, i):
    """The argument lists of the calls in the co_await operand starting at text[i]."""
    n = len(text)
    rest = re.match(r"\s*([A-Za-z_][A-Za-z_0-9:]*)\s*\(", text[i:i + 200])
    if rest and rest.group(1) in PLAIN_ARGUMENT_CALLEES:
        return []
    while i < n and text[i] in " \t\n*":
        i += 1
    calls = []
    while i < n:
        m = IDENT.match(text, i)
        if m:
            i = m.end()
            if i < n and text[i] == "<":
                end = template_end(text, i)
                if end:
                    i = end
            continue
        if text.startswith("::", i) or text.startswith("->", i):
            i += 2
        elif text[i] == ".":
            i += 1
        elif text[i] in " \t\n":
            j = i
            while j < n and text[j] in " \t\n":
                j += 1
            if j < n and (text[j] in "(.[" or text.startswith("->", j)):
                i = j
            else:
                break
        elif text[i] == "(":
            end = match(text, i)
            calls.append((i + 1, end - 1))
            i = end
        elif text[i] == "[":
            i = match(text, i)
        else:
            break
    return calls


def conditional_branch(text, at):
    """Whether the co_await at `at` is a branch of a conditional expression (`c ? co_await x : y`,
    `c ? x : co_await y`): the conditional's result is then a temporary the awaiting frame can
    destroy twice."""
    k = at - 1
    while k >= 0 and text[k] in " \t\n":
        k -= 1
    if k < 0:
        return False
    if text[k] == "?":
        return True
    if text[k] != ":" or (k > 0 and text[k - 1] == ":") or (k + 1 < len(text) and text[k + 1] == ":"):
        return False
    # The `:` of a conditional has its `?` before it in the same statement and bracket depth.
    depth = 0
    for j in range(k - 1, -1, -1):
        ch = text[j]
        if ch in CLOSE:
            depth += 1
        elif ch in OPEN:
            if depth == 0:
                return False
            depth -= 1
        elif ch in ";{}" and depth == 0:
            return False
        elif ch == "?" and depth == 0:
            return True
    return False


def find_in_text(raw):
    """(co_await offset, argument start, argument end, reason) for each refused argument."""
    text, ok_lines = blank_comments_and_strings(raw)
    found = []
    for m in re.finditer(r"\bco_await\b", text):
        if conditional_branch(text, m.start()):
            line = text.count("\n", 0, m.start()) + 1
            if line not in ok_lines:
                found.append((m.start(), m.start(), m.end(), "a branch of a conditional expression"))
        for start, end in operand_calls(text, m.end()):
            pos = start
            for arg in split_args_spans(text, start, end):
                a_start, a_end = arg
                reason = classify(text[a_start:a_end].strip())
                if not reason:
                    continue
                line = text.count("\n", 0, m.start()) + 1
                if ok_lines & set(range(line, text.count("\n", 0, end) + 2)):
                    continue
                found.append((m.start(), a_start, a_end, reason))
    return text, found


def split_args_spans(text, start, end):
    """The argument spans of text[start:end], split at commas outside brackets and template
    arguments, trimmed."""
    spans, depth, angles, s = [], 0, 0, start
    for k in range(start, end):
        ch = text[k]
        if ch in OPEN:
            depth += 1
        elif ch in CLOSE:
            depth -= 1
        elif ch == "<" and opens_template(text, k):
            angles += 1
        elif ch == ">" and angles > 0 and text[k - 1] != "-":
            angles -= 1
        elif ch == "," and depth == 0 and angles == 0:
            spans.append((s, k))
            s = k + 1
    spans.append((s, end))
    out = []
    for a, b in spans:
        while a < b and text[a] in " \t\n":
            a += 1
        while b > a and text[b - 1] in " \t\n":
            b -= 1
        if a < b:
            out.append((a, b))
    return out


def check_file(path, rel):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    text, found = find_in_text(raw)
    findings = []
    for at, a_start, a_end, reason in found:
        line = text.count("\n", 0, at) + 1
        arg_line = text.count("\n", 0, a_start) + 1
        findings.append(f"{rel}:{line}: co_await argument is {reason}: await a named local"
                        + (f" (argument on line {arg_line})" if arg_line != line else ""))
    return findings


SELF_TEST = [
    # (snippet, refused)
    ("co_await f(c ? a : b);", True),
    ("co_await list(s, x.empty() ? std::nullopt : std::optional<std::string>(x));", True),
    ("co_await f({a, b});", True),
    ("co_await f(Record{.a = 1});", True),
    ("co_await f(ClientMessage::of(kind), accept_kind(k));", True),
    ("co_await run([x = std::move(y)] { return x; });", True),
    ("co_await run([=] { return x; });", True),
    ("auto r = co_await g(\n    s,\n    make_args(x));", True),
    ("co_await f(x, *p, a.b, v[i], &x, std::move(m), 1, \"text\");", False),
    ("co_await run_blocking(*s.blocking, [&] { return load(db, c ? 1 : 2); });", False),
    ("co_await run([id] { return del(id); });", False),
    ("co_await sock.async_read_some(asio::buffer(b), asio::redirect_error(asio::use_awaitable, ec));", False),
    ("co_await f(make_args(x));  // co_await-ok: returns a pointer", False),
    ("co_await f(std::chrono::seconds(1), clock.now());", False),
    ("co_await run_blocking_detail::run_on(pool, {&produce, call});", False),
    ("co_await run(*pool, [&]() -> Result<std::pair<A, std::vector<B>>> { return {}; });", False),
    ("co_await f(a < b, c > d);", False),
    ("// co_await f(c ? a : b);\nx = \"co_await f(g())\";", False),
    ("auto ec = c ? co_await write_a(x) : co_await write_b(x);", True),
    ("auto ex = e ? e : co_await asio::this_coro::executor;", True),
    ("auto v = f(a ? b : c);\nauto w = co_await g(x);", False),
    ("for (auto& x : co_await list(s)) use(x);", False),
    ("switch (k) { case K::a: co_await f(x); }", False),
]


def self_test():
    failed = 0
    for snippet, refused in SELF_TEST:
        _, found = find_in_text(snippet)
        if bool(found) != refused:
            print(f"self-test: {'missed' if refused else 'wrongly refused'}: {snippet!r}")
            failed += 1
    return failed


def main():
    if self_test():
        return 1
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    findings = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(dirpath, name)
                findings += check_file(path, os.path.relpath(path, root))
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
