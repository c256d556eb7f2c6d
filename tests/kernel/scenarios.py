"""The boot test's cases: how the guest loads the stand-in framework and
vdec_snr_drv, and what each load must show."""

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

    @property
    def load_fails(self):
        """The load must fail: a version refused or a block not allocated."""
        return -1 in self.version_answers or self.alloc_fail > 0

    def blocks(self):
        """Blocks allocated (and freed) over all loads."""
        if -1 in self.version_answers:
            return 0
        if self.alloc_fail:
            return self.alloc_fail - 1
        return len(self.pads) * self.loads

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
]
