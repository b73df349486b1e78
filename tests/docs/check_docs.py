#!/usr/bin/env python3
"""The manual cannot drift from the programs.

Runs every example of the manual (docs/) and checks what it shows:

  ```sh                  run with bash in the page's scratch folder; a non-zero
                         status fails the test
  ```sh expect-status=N  the same, and the status must be N
  ```python              run with python3 (pandas)
  ```r                   run with Rscript (coda)
  ```text                right after one of the above: its expected output
                         (standard output and standard error together). Every
                         line must appear, in order; a line "..." stands for
                         any number of lines, and "..." inside a line for any
                         text. Trailing blanks are ignored.

Every page runs on its own fresh copy of examples/ (in <scratch>/examples,
the blocks starting in <scratch>, as from the top of the source tree), with
the built programs on PATH; a block's `cd` carries over to the next block of
the page, as in one shell session.

Then, for each program: every option its --help lists is on its page, and the
exit statuses in the page's "Exit status" table are those its --help states.

Usage: check_docs.py DOCS_DIR EXAMPLES_DIR PWSURV ADAPTIVE SIMULATE REPORT
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)(.*)$")
RUNNABLE = ("sh", "python", "r")


def blocks(path):
    """The fenced blocks of a page: (language, options, text, line)."""
    out = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    k = 0
    while k < len(lines):
        m = FENCE.match(lines[k])
        if not m:
            k += 1
            continue
        lang, opts, start = m.group(1), m.group(2).strip(), k + 1
        k += 1
        body = []
        while k < len(lines) and lines[k].rstrip() != "```":
            body.append(lines[k])
            k += 1
        if k == len(lines):
            raise SystemExit(f"{path}:{start}: a fenced block is not closed")
        out.append((lang, opts, "\n".join(body) + "\n", start))
        k += 1
    return out


def matches(expected, actual):
    """Whether the expected lines appear in order in the actual output;
    returns None or a message."""
    got = [l.rstrip() for l in actual.split("\n")]
    want = [l.rstrip() for l in expected.rstrip("\n").split("\n")]
    pos = 0
    skip = False
    for w in want:
        if w == "...":
            skip = True
            continue
        pat = re.compile("^" + ".*".join(re.escape(p) for p in w.split("...")) + "$")
        while pos < len(got) and not pat.match(got[pos]):
            if not skip:
                return f"expected the line\n    {w}\nbut found\n    {got[pos]}"
            pos += 1
        if pos == len(got):
            return f"expected the line\n    {w}\nwhich is not in the output (or out of order)"
        pos += 1
        skip = False
    return None


def run_page(page, examples, env, tools, failures, counts):
    scratch = tempfile.mkdtemp(prefix="docs-")
    shutil.copytree(examples, os.path.join(scratch, "examples"))
    state = os.path.join(scratch, ".cwd")
    with open(state, "w") as f:
        f.write(scratch)
    last = None  # the output of the last runnable block, awaiting its ```text
    for lang, opts, text, line in blocks(page):
        where = f"{os.path.relpath(page)}:{line}"
        if lang == "text" and last is not None:
            if last != "skipped":
                msg = matches(text, last)
                if msg:
                    failures.append(f"{where}: the output differs: {msg}\n--- output ---\n{last}")
                counts["outputs"] += 1
            last = None
            continue
        last = None
        if lang not in RUNNABLE:
            continue
        with open(state) as f:
            cwd = f.read().strip()
        status_wanted = 0
        m = re.search(r"expect-status=(\d+)", opts)
        if m:
            status_wanted = int(m.group(1))
        if lang == "sh":
            script = f"trap 'pwd > {state}' EXIT\nset -e\n{text}"
            cmd = ["bash", "-c", script]
        elif lang == "python":
            if not tools["python"]:
                counts["skipped"] += 1
                last = "skipped"
                continue
            cmd = [tools["python"], "-c", text]
        else:
            if not tools["r"]:
                counts["skipped"] += 1
                last = "skipped"
                continue
            cmd = ["Rscript", "-e", text]
        p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=120)
        counts[lang] += 1
        if p.returncode != status_wanted:
            failures.append(f"{where}: a {lang} block ended with status {p.returncode}, "
                            f"the page says {status_wanted}\n--- block ---\n{text}"
                            f"--- output ---\n{p.stdout}")
        last = p.stdout
    shutil.rmtree(scratch, ignore_errors=True)


def help_text(binary):
    return subprocess.run([binary, "--help"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout


def statuses_of_help(text):
    """The exit statuses a --help states, after "Exit status"."""
    at = text.find("Exit status")
    if at < 0:
        return None
    return set(int(n) for n in re.findall(r"\b(\d{1,3})\b", text[at:]))


def statuses_of_page(page):
    """The statuses in the first column of the page's "Exit status" table."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^## Exit status\s*$(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not m:
        return None
    found = set()
    for row in re.findall(r"^\|([^|]*)\|", m.group(1), re.M):
        found.update(int(n) for n in re.findall(r"\b(\d{1,3})\b", row))
    return found


def main():
    docs, examples, *binaries = sys.argv[1:]
    names = ["pwsurv", "pwsurv-adaptive", "pwsurv-simulate", "pwsurv-report"]
    programs = dict(zip(names, (os.path.abspath(b) for b in binaries)))
    bindir = tempfile.mkdtemp(prefix="docs-bin-")
    for name, binary in programs.items():
        os.symlink(binary, os.path.join(bindir, name))
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")

    # The python blocks need pandas: this interpreter's, or the system's.
    tools = {"python": None, "r": False}
    for python in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "import pandas"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0:
            tools["python"] = python
            break
    else:
        print("check_docs: pandas is missing: the python blocks are skipped")
    if shutil.which("Rscript") and subprocess.run(
            ["Rscript", "-e", "library(coda)"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL).returncode == 0:
        tools["r"] = True
    else:
        print("check_docs: Rscript or R's coda package is missing: the r blocks are skipped")

    pages = []
    for root, _, files in os.walk(docs):
        pages += [os.path.join(root, f) for f in sorted(files) if f.endswith(".md")]
    pages.sort()
    failures = []
    counts = {"sh": 0, "python": 0, "r": 0, "outputs": 0, "skipped": 0}
    for page in pages:
        run_page(page, examples, env, tools, failures, counts)

    # Every option of every --help on its page, and the same exit statuses.
    for name, binary in programs.items():
        page = os.path.join(docs, name + ".md")
        if not os.path.exists(page):
            failures.append(f"{name}: no page {page}")
            continue
        text = help_text(binary)
        with open(page, encoding="utf-8") as f:
            doc = f.read()
        for option in sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", text))):
            if not re.search(r"`" + re.escape(option) + r"[ =`]", doc):
                failures.append(f"{page}: the option {option} of `{name} --help` is not documented")
        documented = statuses_of_page(page)
        if documented is None:
            failures.append(f"{page}: no \"## Exit status\" table")
            continue
        stated = statuses_of_help(text)
        if stated is not None and stated != documented:
            failures.append(f"{page}: exit statuses {sorted(documented)}, but `{name} --help` "
                            f"states {sorted(stated)}")
    shutil.rmtree(bindir, ignore_errors=True)

    print(f"check_docs: {len(pages)} pages; ran {counts['sh']} sh, {counts['python']} python "
          f"and {counts['r']} r blocks, compared {counts['outputs']} outputs, "
          f"skipped {counts['skipped']} blocks")
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
