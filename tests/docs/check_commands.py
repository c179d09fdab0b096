#!/usr/bin/env python3
"""Every command the README and the guides show still takes the options it names.

Reads README.md and docs/*.md, takes each line of a code block (fenced, or
indented four spaces) that runs one of the board's commands (`orvane`,
`build/bin/...`, `./scripts/...`, behind `sudo` or `sudo -u USER` too, with
backslash continuations joined), and checks each `--option` on it against
what that command says it takes: `orvane --help` for the host and for
`./scripts/run.sh` (whose options pass through to it), `orvane-bench --help`
for the benchmark and `./scripts/bench.sh`, and the script's own text for the
other scripts. A renamed or dropped option so cannot leave a guide behind.

usage: check_commands.py SOURCE_DIR BIN_DIR
"""
import pathlib
import re
import subprocess
import sys

OPTION = re.compile(r'(?<![\w-])--[a-z][a-z0-9-]*')


def code_lines(text):
    """Yields (line number, line) of every code block, continuations joined."""
    fenced = False
    pending, start = '', 0
    for number, line in enumerate(text.split('\n'), 1):
        if line.lstrip().startswith('```'):
            fenced = not fenced
            continue
        if fenced:
            code = line.strip()
        elif line.startswith('    ') and line.strip():
            code = line.strip()
        else:
            continue
        if not pending:
            start = number
        if code.endswith('\\'):
            pending += code[:-1] + ' '
            continue
        yield start, pending + code
        pending = ''


def command_of(line):
    """The board's command a code line runs, or None."""
    words = line.split()
    while words and words[0] in ('sudo', 'exec'):
        words = words[1:]
        if words and words[0] == '-u':
            words = words[2:]
    if not words:
        return None
    program = words[0]
    name = program.rsplit('/', 1)[-1]
    if program.startswith('./scripts/'):
        return program
    if name in ('orvane', 'orvane-bench') and (program == name or 'bin/' in program):
        return name
    if program.startswith('build/bin/'):
        return name
    return None


def main():
    source, bindir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    helps = {}

    def help_of(program):
        if program not in helps:
            out = subprocess.run([str(bindir / program), '--help'], capture_output=True, text=True)
            helps[program] = set(OPTION.findall(out.stdout + out.stderr))
        return helps[program]

    def known(command):
        if command in ('orvane', './scripts/run.sh'):
            return help_of('orvane')
        if command in ('orvane-bench', './scripts/bench.sh'):
            return help_of('orvane-bench')
        if command.startswith('./scripts/'):
            script = source / command[2:]
            return set(OPTION.findall(script.read_text())) if script.exists() else None
        return None  # a door or a test program: its options are its own

    pages = [source / 'README.md'] + sorted((source / 'docs').glob('*.md'))
    failures, checked = [], 0
    for page in pages:
        for number, line in code_lines(page.read_text()):
            command = command_of(line)
            if command is None:
                continue
            options = known(command)
            where = f'{page.relative_to(source)}:{number}'
            if options is None:
                if command.startswith('./scripts/'):
                    failures.append(f'{where}: {command} is not in scripts/')
                continue
            checked += 1
            for option in OPTION.findall(line):
                if option not in options:
                    failures.append(f'{where}: {command} takes no {option} ({line})')
    for failure in failures:
        print(failure)
    print(f'{checked} commands checked in {len(pages)} pages, {len(failures)} wrong')
    return 1 if failures or checked == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
