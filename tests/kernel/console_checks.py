"""Reads the guest's serial console and checks it against the scenarios."""

import difflib
import re
from dataclasses import dataclass, field

from expected_log import scenario_log
from scenarios import PARAM_MODE, DEFAULT_PARAMS

KERNEL_LINE = re.compile(r"^<(\d+)>\[\s*[\d.]+\] (.*)$")
# The lines a scenario is judged by: those of the stand-in framework (its
# own, and the driver's CamOsPrintf text, which it logs as "snrfw: camos
# ..."), the guest's markers and the driver's printk lines (its "Connect
# ..." line and the debugging commands' "###..." lines).  The kernel's own
# lines (taints, clocks, devices registering late) come and go with the
# machine; they are judged only for trouble, below.
OUR_LINE = re.compile(r"^(snrfw: |kt: |Connect rn6752_init_driver |###)")
# Anything like this anywhere in the kernel log fails the run.
TROUBLE = re.compile(
    r"WARNING:|\bBUG\b|Oops|Call Trace|general protection|[Kk]ernel panic|UBSAN|KASAN|"
    r"refcount_t|list_(add|del) corruption|Unknown symbol|unknown parameter|"
    r"disagrees about version|snrfw: FAULT")
# The taints a Proprietary, out-of-tree, unsigned module brings: P, O, E.
ALLOWED_TAINT = (1 << 0) | (1 << 12) | (1 << 13)


@dataclass
class GuestScenario:
    """What the guest printed for one scenario."""
    out: list = field(default_factory=list)       # "@@" lines, without the marker
    kernel: list = field(default_factory=list)    # (level, text) of its kernel log
    finished: bool = False


@dataclass
class Console:
    scenarios: dict = field(default_factory=dict)
    boot_kernel: list = field(default_factory=list)
    all_kernel: list = field(default_factory=list)
    tail: list = field(default_factory=list)      # "@@" lines after the last scenario
    finished: bool = False
    raw_lines: list = field(default_factory=list)


def parse_console(text):
    console = Console(raw_lines=text.splitlines())
    current = None
    for raw in console.raw_lines:
        at = raw.find("@@ ")
        if at < 0:
            continue
        line = raw[at + 3:]
        words = line.split(" ", 1)
        if words[0] == "k":
            match = KERNEL_LINE.match(words[1] if len(words) > 1 else "")
            if not match:
                continue
            entry = (int(match.group(1)), match.group(2))
            console.all_kernel.append(entry)
            (current.kernel if current else console.boot_kernel).append(entry)
        elif words[0] == "begin":
            current = console.scenarios.setdefault(int(words[1]), GuestScenario())
        elif words[0] == "end" and current:
            current.finished = True
            current = None
        elif words[0] == "done":
            console.finished = True
        elif current:
            current.out.append(line)
        else:
            console.tail.append(line)
    return console


class Report:
    def __init__(self):
        self.failures = []
        self.checks = 0

    def check(self, ok, what, detail=""):
        self.checks += 1
        if not ok:
            self.failures.append(what + (f"\n{detail}" if detail else ""))
        return ok


def out_value(guest, key):
    """Words after key in the guest's "@@" lines for the scenario."""
    for line in guest.out:
        if line == key or line.startswith(key + " "):
            return line[len(key):].strip()
    return None


def check_params(report, name, guest, tag, expected):
    found = {}
    for line in guest.out:
        words = line.split(" ", 4)
        if len(words) >= 4 and words[0] == "param" and words[1] == tag:
            found[words[3]] = (words[2], words[4] if len(words) > 4 else "")
    report.check(sorted(found) == sorted(DEFAULT_PARAMS),
                 f"{name}: parameter files after load {tag}",
                 f"  found {sorted(found)}, expected {sorted(DEFAULT_PARAMS)}")
    for param, value in expected.items():
        mode, actual = found.get(param, (None, None))
        if mode is None:
            continue
        report.check(mode == PARAM_MODE, f"{name}: {param} has mode {mode}, expected {PARAM_MODE}")
        report.check(actual == value, f"{name}: {param} reads {actual!r}, expected {value!r}")


def check_kernel_log(report, name, guest, scenario):
    actual = [entry for entry in guest.kernel if OUR_LINE.match(entry[1])]
    expected = scenario_log(scenario)
    if actual == expected:
        report.check(True, "")
        return
    diff = difflib.unified_diff([f"<{lv}> {t}" for lv, t in expected],
                                [f"<{lv}> {t}" for lv, t in actual],
                                "expected", "kernel log", n=2, lineterm="")
    lines = list(diff)
    report.check(False, f"{name}: kernel log differs from what the scenario must show",
                 "\n".join(lines[:60]) + ("\n  ..." if len(lines) > 60 else ""))


def check_scenario(report, scenario, guest):
    name = f"[{scenario.name}]"
    if not report.check(guest is not None and guest.finished,
                        f"{name}: the guest did not finish the scenario"):
        return
    report.check(out_value(guest, "framework-insmod") == "0", f"{name}: stand-in framework load failed")
    report.check(out_value(guest, "framework-rmmod") == "0", f"{name}: stand-in framework unload failed")
    for cycle in range(scenario.loads):
        rc = out_value(guest, f"insmod {cycle}")
        if scenario.load_fails:
            # A version refusal's -1 reaches the loader as EPERM; a failed
            # allocation is -ENOMEM ("Cannot allocate memory").
            expected = f"1 load: {scenario.load_error}"
            report.check(rc == expected,
                         f"{name}: load {cycle} ended with {rc!r}, expected {expected!r}")
            continue
        report.check(rc == "0", f"{name}: load {cycle} failed ({rc})")
        report.check(out_value(guest, f"rmmod {cycle}") == "0", f"{name}: unload {cycle} failed")
    if not scenario.load_fails:
        check_params(report, name, guest, "0", scenario.expected_params())
    if scenario.race:
        report.check(out_value(guest, "race") == "0",
                     f"{name}: the race trigger answered {out_value(guest, 'race')!r}")
    if scenario.chmap_written is not None:
        check_params(report, name, guest, "written", scenario.expected_params(after_write=True))
    blocks = scenario.blocks()
    report.check(out_value(guest, "blocks") == f"{blocks} {blocks}",
                 f"{name}: blocks allocated and freed are {out_value(guest, 'blocks')}, "
                 f"expected {blocks} {blocks}")
    check_kernel_log(report, name, guest, scenario)


def check_console(report, scenarios, console):
    for index, scenario in enumerate(scenarios):
        check_scenario(report, scenario, console.scenarios.get(index))
    report.check(console.finished, "the guest did not reach its end",
                 "  last console lines:\n" + "\n".join(console.raw_lines[-25:]))
    trouble = [text for _, text in console.all_kernel if TROUBLE.search(text)]
    trouble += [raw for raw in console.raw_lines
                if "@@ " not in raw and TROUBLE.search(raw)]
    report.check(not trouble, "the kernel log reports trouble", "\n".join(trouble[:30]))
    tainted = next((line.split()[1] for line in console.tail if line.startswith("tainted ")), None)
    if report.check(tainted is not None and tainted.isdigit(), "the guest did not report its taint"):
        extra = int(tainted) & ~ALLOWED_TAINT
        report.check(extra == 0, f"kernel tainted {int(tainted):#x}: flags beyond P, O, E ({extra:#x})")
