"""The boot test's cases: how the guest loads the stand-in framework and
vdec_snr_drv, and what each load must show."""

import re
from dataclasses import dataclass, field

DRIVER = "vdec_snr_drv"
FRAMEWORK = "snrfw_standin"

PARAM_MODE = "-rw-rw----"
DEFAULT_PARAMS = {
    "mclk": "use default parameter",
    "chmap": "0",
    "i2c_slave_id": "0",
    "hdr_lane_num": "4",
    "lane_num": "2",
}

# The stand-in's default status script: 0x44 for ever, 1920x1080 at 25.
DEFAULT_DETECTION = (2, 1920, 1080, 25, 3)
# The values the stand-in puts into the record before detection.
UNTOUCHED_FORMAT = (11, 22, 33)


@dataclass
class WriteFailure:
    """Writes of reg fail after the first skip ones: count of them, or all (-1)."""
    reg: int
    skip: int = 0
    count: int = -1

    def args(self):
        return f"wfail_reg=0x{self.reg:x} wfail_skip={self.skip} wfail_count={self.count}"


@dataclass
class Scenario:
    name: str
    driver_args: str = ""
    pads: list = field(default_factory=list)        # registered at each load, in order
    slave_ids: list = field(default_factory=list)   # one per pad
    params: dict = field(default_factory=dict)      # parameter files that differ from the defaults
    status_script: list = None                      # readings of the status register
    status_cycle: bool = False                      # the script starts again after its end
    write_failure: WriteFailure = None
    read_failure: int = None                        # register whose reads fail
    version_answers: tuple = (0, 0, 0)              # handle, if, i2c
    detection: tuple = DEFAULT_DETECTION            # status, width, height, fps, status reads
    detection_note: str = None                      # what detection prints with CamOsPrintf
    alloc_fail: int = 0                             # CamOsMemAlloc call (from 1) that fails
    loads: int = 1
    chmap_written: str = None                       # written to the chmap file while loaded
    held: list = field(default_factory=list)        # pads another driver holds (refused to us)
    race: tuple = None                              # (pad, pad, rounds) run at once while loaded

    @property
    def load_error(self):
        """The errno name the loader must see, or None when the load succeeds:
        a refused version is the load's -1 (EPERM), a block not allocated
        -ENOMEM."""
        if -1 in self.version_answers:
            return "EPERM"
        if self.alloc_fail:
            return "ENOMEM"
        return None

    @property
    def load_fails(self):
        return self.load_error is not None

    def selected(self):
        """The pads chmap selects, in the order the driver tries them."""
        return sorted(self.pads + self.held)

    def ignored_chmap_bits(self):
        """chmap's bits above pad 3, which the driver names in one line."""
        match = re.search(r"\bchmap=(\S+)", self.driver_args)
        return (int(match.group(1), 0) & 0xFFFFFFFF & ~0xF) if match else 0

    def blocks(self):
        """Blocks allocated (and freed) over all loads; a refused pad's too."""
        if -1 in self.version_answers:
            return 0
        if self.alloc_fail:
            return self.alloc_fail - 1
        return len(self.selected()) * self.loads

    def framework_args(self):
        args = []
        for name, answer in zip(("handle_ver", "if_ver", "i2c_ver"), self.version_answers):
            if answer:
                args.append(f"{name}={answer}")
        if self.status_script:
            args.append("status_script=" + ",".join(f"{v:#x}" if v >= 0 else str(v)
                                                    for v in self.status_script))
        if self.status_cycle:
            args.append("status_cycle=1")
        if self.alloc_fail:
            args.append(f"alloc_fail={self.alloc_fail}")
        if self.write_failure:
            args.append(self.write_failure.args())
        if self.read_failure is not None:
            args.append(f"rfail_reg={self.read_failure:#x}")
        if self.held:
            args.append(f"held_pads={sum(1 << pad for pad in self.held)}")
        return " ".join(args)

    def expected_params(self, after_write=False):
        params = dict(DEFAULT_PARAMS, **self.params)
        if after_write:
            params["chmap"] = self.chmap_written
        return params


SCENARIOS = [
    Scenario("chmap 0 (defaults)"),
    Scenario("chmap 5", "chmap=5", pads=[0, 2], slave_ids=[0, 0],
             params={"chmap": "5"}, status_script=[0x44, 0x45, 0x45, 0x45],
             detection=(2, 1920, 1080, 30, 4)),
    Scenario("chmap 15, slave ids 0x33221100, chmap file written",
             "chmap=15 i2c_slave_id=0x33221100", pads=[0, 1, 2, 3],
             slave_ids=[0x00, 0x11, 0x22, 0x33],
             params={"chmap": "15", "i2c_slave_id": str(0x33221100)},
             status_script=[0x24, 0x00, 0x00, 0x00], detection=(1, 1280, 720, 25, 4),
             chmap_written="1"),
    Scenario("chmap 16", "chmap=16", params={"chmap": "16"}),
    Scenario("i2c_slave_id -1", "chmap=3 i2c_slave_id=-1", pads=[0, 1],
             slave_ids=[0xFF, 0xFF], params={"chmap": "3", "i2c_slave_id": "-1"},
             status_script=[0x44, 0x44, 0x45, 0x45, 0x45],
             detection=(2, 1920, 1080, 30, 5)),
    Scenario("handle version refused", "chmap=15", version_answers=(-1, 0, 0)),
    Scenario("I2C version refused", "chmap=15", version_answers=(0, 0, -1)),
    Scenario("other version answers accept", "chmap=1", pads=[0], slave_ids=[0],
             params={"chmap": "1"}, version_answers=(-2, 1, 2)),
    Scenario("mclk, hdr_lane_num and lane_num given",
             "mclk=27MHz hdr_lane_num=1 lane_num=4 chmap=2", pads=[1], slave_ids=[0],
             params={"mclk": "27MHz", "hdr_lane_num": "1", "lane_num": "4", "chmap": "2"}),
    Scenario("register write retried", "chmap=1", pads=[0], slave_ids=[0],
             params={"chmap": "1"}, write_failure=WriteFailure(0x81, count=3)),
    Scenario("register write fails for good", "chmap=8 i2c_slave_id=0x7a000000", pads=[3],
             slave_ids=[0x7A], params={"chmap": "8", "i2c_slave_id": str(0x7A000000)},
             write_failure=WriteFailure(0x81)),
    # Register 0xFF is written four times by the table, the fifth is detection's.
    Scenario("page write of detection fails", "chmap=1", pads=[0], slave_ids=[0],
             params={"chmap": "1"}, write_failure=WriteFailure(0xFF, skip=4, count=1),
             detection=(1,) + UNTOUCHED_FORMAT + (0,)),
    Scenario("status read fails", "chmap=1", pads=[0], slave_ids=[0], params={"chmap": "1"},
             status_script=[0x25, 0x25, 0x44, -1], read_failure=0x03,
             detection=(1, 1920, 1080, 25, 4)),
    Scenario("status compared as 16 bits", "chmap=1", pads=[0], slave_ids=[0],
             params={"chmap": "1"}, status_script=[0x144],
             detection=(1,) + UNTOUCHED_FORMAT + (3,)),
    # The driver's own choices: an unstable input is given up after 100
    # readings; a failed allocation undoes the registrations, last first.
    Scenario("input never stable", "chmap=1", pads=[0], slave_ids=[0], params={"chmap": "1"},
             status_script=[0x44, 0x45], status_cycle=True, detection=(1, 1920, 1080, 30, 100),
             detection_note="[pCus_BT656_GetSrcAttr] input format not stable after 100 readings"),
    Scenario("block allocation fails", "chmap=7 i2c_slave_id=0x030201", pads=[0, 1, 2],
             slave_ids=[1, 2, 3], alloc_fail=3),
    Scenario("repeated load and unload", "chmap=15", pads=[0, 1, 2, 3], slave_ids=[0] * 4,
             params={"chmap": "15"}, loads=5),
    # A board with another sensor driver: the pad it holds is refused to us,
    # stays its owner's through our load and unload, and the others load.
    Scenario("another driver holds pad 0", "chmap=3 i2c_slave_id=0x2211", pads=[1], held=[0],
             slave_ids=[0x22], params={"chmap": "3", "i2c_slave_id": str(0x2211)}),
    Scenario("another driver holds pads 1 and 3", "chmap=15", pads=[0, 2], held=[1, 3],
             slave_ids=[0, 0], params={"chmap": "15"}),
    # The four pads share one decoder: callbacks on two of them at once, each
    # with its page selections, must still find the input's format.
    Scenario("two threads on two pads", "chmap=6", pads=[1, 2], slave_ids=[0, 0],
             params={"chmap": "6"}, race=(1, 2, 250)),
    # A pad-3 id of 0x80 written in hex, as board files write it, and a
    # chmap whose sign bit selects no pad (named in one line).
    Scenario("pad 3 id 0x80 in hex, chmap sign bit", "chmap=-2147483640 i2c_slave_id=0x80000000",
             pads=[3], slave_ids=[0x80],
             params={"chmap": "-2147483640", "i2c_slave_id": "-2147483648"}),
]
