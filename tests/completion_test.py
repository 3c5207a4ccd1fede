"""Bash completion of both programs, as installed: bash-completion finds the
file by the program's name below the installation prefix, and completes
options and file names."""

import os
import re
import shlex
import shutil
import subprocess

import e2e

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# Completes a command line, given as the line and as the words that bash
# splits it into, with the function that bash-completion loads for the
# program; prints the candidates one per line, sorted, after a line "--".
HELPER = r"""
complete_words() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(( $# - 1 ))
    COMPREPLY=()
    __load_completion "$1" || { echo "no completion for $1"; return; }
    local registered=$(complete -p "$1")
    local function=${registered#*-F }
    function=${function%% *}
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo --
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
"""


def words(line):
    """The words of a command line as bash splits them for completion: at
    blanks, and around "=", which is a word of its own."""
    out = []
    for word in line.split(" "):
        parts = word.split("=")
        for i, part in enumerate(parts):
            if i:
                out.append("=")
            if part or i == len(parts) - 1:
                out.append(part)
    return out


class Completion(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        if not shutil.which("bash") or not os.path.exists(BASH_COMPLETION):
            self.skipTest("bash and bash-completion are needed (scripts/setup.sh installs them)")
        self.prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", e2e.BUILD_DIR, "--prefix", self.prefix], check=True,
                       capture_output=True, timeout=300)
        self.work = self.path("work")
        os.makedirs(os.path.join(self.work, "songs"))
        for name in ("song.log", "song.evt", "-x.log", "pic.svg", "pic.txt", "pic.wav", "pic.mid"):
            open(os.path.join(self.work, name), "w").close()

    def complete(self, cases):
        """The candidates for each command line, as bash-completion offers them."""
        script = f"source {BASH_COMPLETION}\n" + HELPER
        script += "".join("complete_words " + " ".join(shlex.quote(w) for w in [line, *words(line)]) + "\n"
                          for line in cases)
        env = {"PATH": os.path.join(self.prefix, "bin") + os.pathsep + os.environ.get("PATH", ""),
               "HOME": self.dir, "XDG_DATA_DIRS": os.path.join(self.prefix, "share"), "LC_ALL": "C"}
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], cwd=self.work, env=env,
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        answers = r.stdout.decode().split("--\n")
        self.assertEqual(answers[0], "", r.stdout.decode())
        return [[line for line in a.splitlines() if line] for a in answers[1:]]

    def options(self, program):
        """The long options that the program's help lists, sorted."""
        text = subprocess.run([e2e.program(program), "--help"], capture_output=True, check=True).stdout.decode()
        found = sorted(set(re.findall(r"^ +(?:-[a-zA-Z],)?(--[a-z][a-z-]*)", text, re.MULTILINE)))
        self.assertIn("--help", found)
        return found

    def test_installed_under_both_names(self):
        folder = os.path.join(self.prefix, "share", "bash-completion", "completions")
        self.assertEqual(sorted(os.listdir(folder)), ["evtdump", "logtoevt"])

    def test_options_and_file_names(self):
        everything = ["-x.log", "pic.mid", "pic.svg", "pic.txt", "pic.wav", "song.evt", "song.log", "songs"]
        cases = [
            ("logtoevt --st", ["--stats", "--stats-json", "--strict"]),
            ("logtoevt -o so", ["songs"]),
            ("logtoevt --output-dir=so", ["songs"]),
            ("logtoevt --stats-json so", ["song.evt", "song.log", "songs"]),
            ("logtoevt -j ", []),
            ("logtoevt --max-frame-bytes ", []),
            ("logtoevt --max-bytes ", []),
            ("logtoevt --channels 1,2,3,4,", ["1,2,3,4,5", "1,2,3,4,6"]),
            ("logtoevt --channels 2", ["2,3,4,5,6"]),
            ("logtoevt --ke", ["--keep-end"]),
            ("logtoevt --loop ", ["auto"]),
            ("logtoevt --loop=a", ["auto"]),
            ("logtoevt --midi pi", ["pic.mid"]),
            ("logtoevt --bpm ", []),
            ("logtoevt -", self.options("logtoevt")),
            ("logtoevt so", ["song.evt", "song.log", "songs"]),
            ("logtoevt song.log ", everything),
            ("logtoevt --stats song.log s", ["song.evt", "song.log", "songs"]),
            ("logtoevt -- -", ["-x.log"]),
            ("evtdump --", self.options("evtdump")),
            ("evtdump --c", ["--csv"]),
            ("evtdump --fo", ["--force"]),
            ("evtdump -f --svg pi", ["pic.svg"]),
            ("evtdump --svg pi", ["pic.svg"]),
            ("evtdump --svg=pi", ["pic.svg"]),
            ("evtdump --svg pic.svg song.e", ["song.evt"]),
            ("evtdump --audio pi", ["pic.wav"]),
            ("evtdump --audio=pi", ["pic.wav"]),
            ("evtdump --midi pi", ["pic.mid"]),
            ("evtdump --midi=pi", ["pic.mid"]),
            ("evtdump --wave s", ["saw", "sine", "square"]),
            ("evtdump --voices ", []),
            ("evtdump --stems so", ["songs"]),
            ("evtdump --bpm ", []),
            ("evtdump --loop ", []),
            ("evtdump --loops ", []),
            ("evtdump --fade ", []),
            ("evtdump --from ", []),
            ("evtdump --audio pic.wav --to 1:00 song.e", ["song.evt"]),
            ("evtdump ", everything),
            ("evtdump -- -", ["-x.log"]),
        ]
        got = self.complete([line for line, _ in cases])
        for (line, expected), candidates in zip(cases, got, strict=True):
            with self.subTest(line=line):
                self.assertEqual(candidates, expected)


if __name__ == "__main__":
    e2e.main()
