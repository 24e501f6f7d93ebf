#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/.

A few valid payloads or frame streams per target, each a file of its own; the fuzzer mutates
from there. Run it again after a wire layout changes: python3 fuzz/corpus/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def f32(*values):
    return b"".join(struct.pack(">f", v) for v in values)


def i32(*values):
    return b"".join(struct.pack(">i", v) for v in values)


def flag(*values):
    return bytes(1 if v else 0 for v in values)


def text(value, width):
    raw = value.encode()[: width - 1]
    return raw + bytes(width - len(raw))


def seven(base):
    return f32(*[base + 0.5 * i for i in range(7)])


def joint_pvat(base, stamp, sequence):
    return seven(base) + seven(base + 10) + seven(base + 20) + f32(stamp) + i32(sequence)


def robot_status(base):
    return (joint_pvat(base, 0.001 * base, int(base)) + seven(base + 30) + seven(base + 40)
            + f32(0.4, 0.1, 0.6, 0.0, 0.0, 0.0, 1.0) + seven(base + 50) + seven(base + 60))


def system_status(message, state):
    return (flag(False, True, False, True, True, False) + i32(4) + f32(0.25) + i32(state)
            + text(message, 1024) + flag(True))


def system_cmd(primitive):
    return (flag(True, False, True) + i32(3) + flag(True, False, False) + i32(2) + i32(1)
            + flag(False, True, False) + i32(1) + text(primitive, 1024)
            + struct.pack(">Q", 0x0102030405060708))


def plan_list(names, count=None):
    body = b"".join(text(n, 128) for n in reversed(names))
    return body + i32(len(names) if count is None else count)


def plan_info(value):
    return (b"".join(text(t, 1024) for t in
                     ("MoveL", "node-3", "root/main/node-3", "0.5", "12", "PickPlace"))
            + f32(value))


def frame(msg_type, payload):
    return i32(len(payload) + 4, msg_type) + payload


MESSAGES = {
    "ArrayData": [seven(1.0), bytes(28), f32(1.0, 2.0)],
    "CartesianData": [f32(0.4, 0.1, 0.6, 0.0, 0.0, 0.0, 1.0), seven(-3.0)],
    "StringData": [text("collision detected on joint 4", 1024), b"x" * 1024, b"short"],
    "StringList": [plan_list(["PickPlace", "Home"]), plan_list(["Only"], count=5),
                   plan_list([], count=0), plan_list(["a", "b", "c"], count=-1)],
    "PlanInfo": [plan_info(0.75), plan_info(-1.0)[:2000]],
    "JointPVAT": [joint_pvat(1.0, 0.002, 7), bytes(92)],
    "JointTorque": [seven(2.0) + f32(0.001) + flag(True) + i32(42), bytes(37)],
    "CartesianPose": [seven(0.1) + seven(5.0) + f32(0.003) + i32(9)],
    "CartesianWaypoint": [seven(0.2) + seven(0.0) + seven(0.0) + f32(0.5, 1.0, 0.8, 2.0)
                          + i32(1, 11)],
    "RobotStatus": [robot_status(1.0), robot_status(-2.0), bytes(232)],
    "SystemStatus": [system_status("", 11), system_status("joint 3 over torque", 13)],
    "SystemCmd": [system_cmd("MoveJ(target=home)"), system_cmd("")],
    "IOData": [i32(3, 1), i32(-1, 0)],
}

STREAMS = {
    "state": [
        frame(11, robot_status(1.0)) + frame(12, system_status("", 11)),
        frame(12, system_status("fault", 13)) + frame(11, robot_status(3.0)) + frame(99, b"")
        + frame(11, robot_status(4.0)),
        i32(0, 2) + frame(11, robot_status(5.0)) + i32(-1),
        i32(25601) + bytes(25601) + frame(11, robot_status(6.0)),
    ],
    "heartbeat": [
        frame(3, b"") * 3,
        frame(3, b"") + frame(11, robot_status(1.0)) + frame(3, b"\x01\x02") + i32(3) + b"\x00",
        frame(3, b"") + i32(-5) + frame(3, b""),
    ],
    "io": [
        frame(0, i32(5, 1)) + frame(0, i32(5, 0)),
        frame(1, i32(5, 1)) + frame(0, i32(5, 1)) + i32(1) + b"\x00",
    ],
    "system": [
        frame(9, plan_list(["PickPlace", "Home"])) + frame(10, plan_info(0.5)),
        frame(2, b"") + frame(9, plan_list(["x"], count=3)) + i32(-7),
    ],
}

RAWBYTES = [
    bytes([1, 0, 0, 0, 5, 5]),  # load an int, take it back
    bytes([0, 0x80, 0x10, 0x33, 10, 0x00, 0x08, 4] + [0x11] * 8 + [8, 0] + [0] * 8),
    bytes([2, 0x3F, 0x80, 0, 0, 11, 6, 0, 0, 0, 0, 3, 1, 7, 0, 9, 0, 3]),
    bytes([0, 0xF8, 0x00, 0x77, 0, 0x00, 0x40, 0x01, 1, 1, 2, 3, 4]),
]


def write(target, items):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    for index, data in enumerate(items):
        with open(os.path.join(folder, "seed-%02d" % index), "wb") as out:
            out.write(data)


def main():
    for name, items in MESSAGES.items():
        write("fuzz_unload_" + name, items)
    for name, items in STREAMS.items():
        write("fuzz_channel_" + name, items)
    write("fuzz_rawbytes", RAWBYTES)


if __name__ == "__main__":
    main()
