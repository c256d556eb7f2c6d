"""The kernel log that one scenario must leave: every line of the stand-in
framework, of vdec_snr_drv and of the guest's markers, in order, as
(level, text) pairs.  The stand-in's chip is mirrored here so that the
expected I2C traffic follows from the scenario's failures."""

from scenarios import DRIVER

INFO, DEFAULT = 6, 4          # KERN_INFO; printk without a level
MARK = 12                     # lines the guest writes to /dev/kmsg (user.warning)

# The decoder's register table as the driver must write it, in order.
INIT_TABLE = [
    (0x81, 0x01), (0xDF, 0xFE), (0xF0, 0xC0), (0xFF, 0x00), (0x00, 0x20), (0x06, 0x08),
    (0x07, 0x63), (0x2A, 0x01), (0x3A, 0x20), (0x3F, 0x10), (0x4C, 0x37), (0x4F, 0x03),
    (0x50, 0x03), (0x56, 0x02), (0x5F, 0x44), (0x63, 0xF8), (0x59, 0x00), (0x5A, 0x48),
    (0x58, 0x01), (0x59, 0x33), (0x5A, 0x23), (0x58, 0x01), (0x51, 0xF4), (0x52, 0x29),
    (0x53, 0x15), (0x5B, 0x01), (0x5E, 0x0F), (0x6A, 0x87), (0x28, 0x92), (0x03, 0x80),
    (0x04, 0x80), (0x05, 0x04), (0x57, 0x23), (0x68, 0x00), (0x1A, 0x83), (0x81, 0x01),
    (0xFF, 0x09), (0x00, 0x03), (0x05, 0x31), (0x04, 0x02), (0xFF, 0x08), (0x04, 0x03),
    (0x6C, 0x11), (0x06, 0x4C), (0x21, 0x01), (0x78, 0xC0), (0x79, 0x03), (0x6C, 0x01),
    (0x04, 0x00), (0xFF, 0x0A), (0x6C, 0x10),
]
WRITE_ATTEMPTS = 10

SLOTS = [
    ["pCus_poweron", "pCus_poweroff", "pCus_init", "rn6752_cus_camsensor_release_handle",
     "rn6752_SetPatternMode", "pCus_GetSensorID", "pCus_GetVideoRes", "pCus_GetCurVideoRes"],
    ["pCus_SetVideoRes", "pCus_GetOrien", "pCus_SetOrien", "pCus_AEStatusNotify",
     "pCus_GetAEUSecs", "pCus_SetAEUSecs", "pCus_GetAEGain", "pCus_SetAEGain"],
    ["pCus_GetAEMinMaxUSecs", "pCus_GetAEMinMaxGain", "pCus_GetFPS", "pCus_SetFPS",
     "pCus_SetAEGain_cal", "pCus_setCaliData_gain_linearity", "rn6752_GetShutterInfo",
     "pCus_GetVideoResNum", "pCus_CustDefineFunction", "pCus_BT656_GetSrcAttr"],
]
INIT_HANDLE = "rn6752_cus_camsensor_init_handle"


class Chip:
    """The stand-in's simulated decoder: pages behind register 0xFF and the
    scenario's failures."""

    def __init__(self, scenario):
        self.page = 0
        self.regs = {}
        self.failure = scenario.write_failure
        self.read_failure = scenario.read_failure
        self.script = scenario.status_script or [0x44]
        self.cycle = scenario.status_cycle
        self.failing_writes_seen = 0

    def write(self, reg, value):
        """The trace word of one write and whether it succeeded."""
        fails = reg == 0xFF and value >= 16
        f = self.failure
        if f and reg == f.reg:
            seen = self.failing_writes_seen
            self.failing_writes_seen += 1
            fails = fails or (seen >= f.skip and (f.count < 0 or seen < f.skip + f.count))
        if not fails:
            if reg == 0xFF:
                self.page = value
            else:
                self.regs[(self.page, reg)] = value
        return f"w{reg:02X}={value:02X}" + ("!" if fails else ""), not fails

    def read(self, reg):
        if reg == self.read_failure:
            return f"r{reg:02X}!", 0
        value = self.regs.get((self.page, reg), 0)
        return f"r{reg:02X}={value:02X}", value

    def status_trace(self, reads):
        words = []
        for n in range(reads):
            if self.cycle:
                value = self.script[n % len(self.script)]
            else:
                value = self.script[min(n, len(self.script) - 1)]
            words.append("r00!" if value < 0 else f"r00={value:02X}")
        return words


def snrfw(text):
    return (INFO, "snrfw: " + text)


def call(pad, name, ret, trace, extra=""):
    words = " ".join(trace) if trace else "-"
    return snrfw(f"pad {pad} call {name} ret {ret} trace {words}" + (f" {extra}" if extra else ""))


def register_table(pad, chip):
    """Lines of pCus_init: every entry written, up to ten attempts each."""
    lines, trace = [], []
    for reg, value in INIT_TABLE:
        for attempt in range(1, WRITE_ATTEMPTS + 1):
            word, ok = chip.write(reg, value)
            trace.append(word)
            if ok:
                break
            if attempt < WRITE_ATTEMPTS:
                trace.append("s10")
        else:
            trace.append("print")
            lines.append(snrfw("camos [pCus_init:537] retry FAIL!!"))
            lines.append(call(pad, "init", -1, trace))
            return lines
    trace.append("s10")
    return [call(pad, "init", 0, trace)]


def source_detection(pad, chip, scenario):
    status, width, height, fps, reads = scenario.detection
    word, ok = chip.write(0xFF, 0x00)
    trace = [word] + (chip.status_trace(reads) if ok else [])
    lines = []
    if scenario.detection_note:
        trace.append("print")
        lines.append(snrfw("camos " + scenario.detection_note))
    return lines + [call(pad, "src_attr", 0, trace,
                         f"status={status} width={width} height={height} fps={fps} "
                         "words4_8=aaaa5555,5555aaaa")]


def custom_commands(pad, chip):
    banner = (DEFAULT, "##############ttt")
    lines = []
    for reg, value in ((0x05, 0x2A), (0x01, 0x91)):
        word, _ = chip.write(reg, value)
        lines += [banner, call(pad, "cmd0", 0, [word])]
    trace, data = [], []
    for reg in range(1, 6):
        word, value = chip.read(reg)
        trace.append(word)
        data.append(value & 0xFF)
    lines.append(banner)
    lines += [(DEFAULT, f"###data[{i}]=0x{v:x}") for i, v in enumerate(data)]
    lines.append(call(pad, "cmd1", 0, trace,
                      "data=" + "".join(f"{v:02x}" for v in data) + "eeeeee"))
    lines += [banner, (DEFAULT, "#####cmd id error"),
              call(pad, "cmd2", -1, [], "data=" + "ee" * 8)]
    return lines


def fixed_answers(pad):
    untouched = 0xC0FFEE
    return [
        call(pad, "get_video_res", 0, [], "index=0 res=entry0"),
        call(pad, "get_video_res", -1, [], "index=1 res=untouched"),
        call(pad, "get_video_res", -1, [], "index=4294967295 res=untouched"),
        call(pad, "get_cur_video_res", 0, [], "index=0 res=entry0"),
        call(pad, "get_cur_video_res", -1, [], "index=3 res=untouched"),
        call(pad, "set_video_res", 0, [], "res_current=0"),
        call(pad, "get_video_res_num", 0, [], "count=1"),
        call(pad, "ae_status_notify", 0, [], "status=0 flag=7"),
        call(pad, "ae_status_notify", 0, [], "status=2 flag=7"),
        call(pad, "ae_status_notify", 0, [], "status=1 flag=0"),
        call(pad, "get_ae_min_max_usecs", 0, [], "min=1 max=250000"),
        call(pad, "get_ae_min_max_gain", 0, [], "min=1024 max=181248"),
        call(pad, "get_shutter_info", 0, [], f"words={untouched:x},125000000,150000,30000"),
        snrfw(f"pad {pad} call no_effect ret " + ",".join(["0"] * 13) + " trace - kept=1"),
    ]


def handle_fields(pad):
    lines = [
        f"pad {pad} fields model=rn6752_MIPI i2c=1,0,20000,90 levels=1,1 res=1,0",
        f"pad {pad} fields attr72=2,2,1,1 attr96=0,0,0,1,0,0,1,2,5,0",
        f"pad {pad} fields attr920=2,0,0,0 attr940=9,0 attr960=0,1024",
        f"pad {pad} fields res0=1920,1080,25,8,0,0,1920,1080,1920x1080",
        f"pad {pad} fields priv=1364,25,0 priv_rest_zero=1",
    ]
    lines += [f"pad {pad} slots " + " ".join(f"{name} [{DRIVER}]" for name in group)
              for group in SLOTS]
    lines.append(f"pad {pad} kept all")
    return [snrfw(text) for text in lines]


def power(pad, on):
    if on:
        trace = [f"if7({pad},1,2)", f"if8({pad},4)", f"if9({pad},2,1)",
                 f"if10({pad},0x4000,0,0)", f"if4({pad},1,0)", f"if3({pad},1)", "s5",
                 f"if3({pad},0)", "s5", f"if2({pad},0)", "s5"]
        return [call(pad, "poweron", 0, trace)]
    trace = [f"if2({pad},1)", "s1", f"if4({pad},0,0)", f"if8({pad},-1)"]
    return [call(pad, "poweroff", 0, trace)]


def pad_registration(scenario, pad, slave_id):
    """From the pad's block allocation to its "Connect" line."""
    chip = Chip(scenario)
    lines = [
        snrfw("alloc 108 bytes"),
        snrfw(f"register pad {pad} init {INIT_HANDLE} [{DRIVER}]"),
        snrfw(f"pad {pad} block zeroed 1"),
        snrfw(f"camos [{INIT_HANDLE}] not enough memory!"),
        call(pad, "init_null", -1, ["print"]),
        snrfw(f"camos [{INIT_HANDLE}] Private data is empty!"),
        call(pad, "init_no_private", -1, ["print"], "handle_kept=1"),
        call(pad, "init_handle", 0, []),
    ]
    lines += handle_fields(pad)
    lines.append(call(pad, "init_again", 0, [], "same=1"))
    lines += power(pad, True)
    lines += register_table(pad, chip)
    lines += source_detection(pad, chip, scenario)
    lines += custom_commands(pad, chip)
    lines += fixed_answers(pad)
    lines += power(pad, False)
    lines += [
        snrfw(f"pad {pad} exercised"),
        snrfw(f"pad {pad} registered"),
        snrfw(f"slave id pad {pad} id {slave_id:#x}"),
        (INFO, f"Connect rn6752_init_driver linear to sensor pad {pad}"),
    ]
    return lines


def version_checks(scenario):
    lines = []
    for record, version, answer in zip(("handle", "if", "i2c"), ("2.2", "2.1", "1.1"),
                                       scenario.version_answers):
        lines.append(snrfw(f"version {record} {version} answer {answer}"))
        if answer == -1:
            break
    return lines


def refused_registration(pad):
    """A pad that another driver holds: the driver frees the block it
    offered and leaves the pad alone."""
    return [
        snrfw("alloc 108 bytes"),
        snrfw(f"register pad {pad} init {INIT_HANDLE} [{DRIVER}]"),
        snrfw(f"pad {pad} held by another driver: registration refused"),
        snrfw(f"camos [rn6752_init_driver] sensor pad {pad} refused by the framework (-1), "
              "left to its owner"),
        snrfw("free 108 bytes"),
    ]


def ignored_chmap_bits(scenario):
    bits = scenario.ignored_chmap_bits()
    if not bits:
        return []
    return [snrfw(f"camos [rn6752_init_driver] chmap bits {bits:#x} select no sensor pad "
                  "and are ignored")]


def race(scenario):
    pad_a, pad_b, rounds = scenario.race
    return [marker("race"), snrfw(f"race pads {pad_a} and {pad_b}, {rounds} rounds each"),
            snrfw(f"race pad {pad_a} right {rounds} of {rounds}"),
            snrfw(f"race pad {pad_b} right {rounds} of {rounds}")]


def other_driver(scenario, at_load):
    return [snrfw(f"pad {pad} held by another driver, slave id {0x40 + pad:#x}" if at_load else
                  f"pad {pad} still another driver's, slave id {0x40 + pad:#x}")
            for pad in scenario.held]


def failed_allocation(scenario):
    """The driver's way out of a null block: a line, then every pad
    registered so far released, last first."""
    registered = scenario.pads[:scenario.alloc_fail - 1]
    pad = scenario.pads[scenario.alloc_fail - 1]
    lines = [snrfw("alloc 108 bytes refused"),
             snrfw(f"camos [rn6752_init_driver] no memory for the private data of sensor pad {pad}")]
    for released in reversed(registered):
        lines += [snrfw(f"release pad {released}"), snrfw("free 108 bytes")]
    return lines


def marker(text):
    return (MARK, "kt: " + text)


def scenario_log(scenario):
    lines = [marker("begin"), snrfw("loaded")] + other_driver(scenario, at_load=True)
    slave_ids = dict(zip(scenario.pads, scenario.slave_ids))
    for cycle in range(scenario.loads):
        lines.append(marker(f"load {cycle}"))
        lines += version_checks(scenario)
        if -1 in scenario.version_answers:
            break
        lines += ignored_chmap_bits(scenario)
        registered = scenario.pads[:scenario.alloc_fail - 1] if scenario.alloc_fail else scenario.pads
        for pad in scenario.selected():
            if pad in scenario.held:
                lines += refused_registration(pad)
            elif pad in registered:
                lines += pad_registration(scenario, pad, slave_ids[pad])
        if scenario.alloc_fail:
            lines += failed_allocation(scenario)
            break
        if scenario.race:
            lines += race(scenario)
        if scenario.chmap_written is not None:
            lines.append(marker("chmap written"))
        lines.append(marker(f"unload {cycle}"))
        for pad in scenario.pads:
            lines += [snrfw(f"release pad {pad}"), snrfw("free 108 bytes")]
    lines += [marker("framework unload")] + other_driver(scenario, at_load=False)
    lines.append(snrfw("unloaded"))
    return lines

