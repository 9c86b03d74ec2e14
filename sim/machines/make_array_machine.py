#!/usr/bin/env python3
"""Writes drive-array machine files for vxa-hwsim.

  make_array_machine.py            the drive-array agent's test machine (sim/machines/array.json):
                                   a first-generation controller and a second-generation pair
  make_array_machine.py --large    the poll benchmark's machine: 8 second-generation controllers
                                   with 32 logical drives and 120 drives each

The controller fields are those documented at the top of sim/models/array_controller.cpp.
"""
import argparse
import json
import sys

VENDOR = 0x4E56


def board(model):
    """Board id as the drivers give it: vendor in bits 0-15, model in bits 16-31."""
    return "0x%04X%04X" % (model, VENDOR)


def pci_function(bus, dev, model, driver, irq):
    return {"bus": bus, "dev": dev, "fn": 0, "vendor": "0x4E56", "device": "0x0046",
            "class": "0x010400", "subsys_vendor": "0x4E56", "subsys_id": "0x%04X" % model,
            "irq": irq, "bars": ["0xfe%02x0000" % (0x80 + dev)], "driver": driver}


def drive(number, serial):
    return {"number": number, "blocks": 71132959, "block_size": 512,
            "model": "NORVEX BD03685A24", "serial": serial, "firmware": "HPB4",
            "width_speed": "0xCC", "smart": 1, "spinup_time": 45,
            "monitor": {"RefHours": 600000, "Reads": 12000, "Writes": 8000, "Seeks": 3000,
                        "HardReadErrs": 0, "RecvReadErrs": 2, "UsedReallocs": 1,
                        "FactReallocs": 12},
            "functional": [[70, 70], [90, 88], [60, 60]],
            "thresholds": {"RefHours": 6000000, "HardReadErrs": 100, "RecvReadErrs": 1000,
                           "SeekErrs": 50, "HSeekErrs": 50}}


def box(serial):
    return {"box": True, "vendor": "NORVEX", "model": "DISK ENCLOSURE", "box_id": "1E4E DT",
            "firmware": "2.10", "board_rev": 2, "serial": serial, "fan": "ok",
            "temperature": "ok", "side_panel": "in_place", "power": "ok"}


def tape(bus, target, serial):
    return {"bus": bus, "target": target, "type": 1, "vendor": "NORVEX", "product": "DLT8000",
            "revision": "0232", "serial": serial, "fw_subtype": 1,
            "log": {"0x02": {"2": 3, "3": 1, "5": 1048576, "6": 0},
                    "0x03": {"2": 5, "3": 2, "5": 2097152, "6": 0}},
            "cleaning_required": False, "cleaning_tape_replace": False, "cleaning_count": 2}


def logical(drives, spares, ft, unit):
    return {"status": 0, "drives": drives, "spares": spares, "fault_tolerance": ft,
            "cylinders": 4000, "heads": 255, "sectors": 63, "stripe_blocks": 128,
            "block_total": 64260000, "blocks": 64260000, "block_size": 512,
            "spare_status": 1 if spares else 0, "accelerated": True, "interface": 0,
            "perf": {"writes": 1000 + unit, "reads": 2000 + unit, "queue_depth": 1,
                     "cache_hits": 500, "cache_misses": 50, "read_ahead": 64,
                     "sectors_read": 40000, "sectors_written": 20000}}


def accelerator():
    return {"flags": 1, "read_memory": 32, "memory": 64, "total_memory": 64, "memory_unit": 10,
            "batteries": 2, "battery_map_a": 0, "battery_map_b": 0}


def performance():
    return {"sample_time": 300, "version": 1, "cpu_busy": 12, "commands": 4500, "latency": 3}


def first_gen_controller(node, pci, slot_serial):
    """A multibus board without big maps: drives 0-13, drive 7 up on bus 2."""
    return {
        "node": node, "model": "arx", "pci": pci, "board_id": board(0x4050),
        "driver_version": "1.2.10",
        "identify": {"firmware": "3.12", "bus_count": 2, "product_rev": "B"},
        "logical_drives": [logical([0, 1], [4], 1, 0), logical([2, 3, 7], [4], 3, 1)],
        "drives": [drive(d, "%sD%02d" % (slot_serial, d)) for d in (0, 1, 2, 3, 4, 7)],
        "accelerator": accelerator(),
        "subsystem": {"serial": slot_serial + "CTL", "accel_serial": slot_serial + "ACC"},
        "buses": [box(slot_serial + "BOX0"), {"box": False}],
        "performance": performance(),
        "bus_devices": [tape(1, 5, slot_serial + "TAPE5")],
    }


def second_gen_controller(node, pci, model, serial, buses, per_bus, layout, active=None,
                          pair=None):
    """A big-map board. layout: list of (drives, spares, fault tolerance) per logical drive;
    the drives present are those the logical drives use. pair: (slot A, slot B)."""
    used = sorted({d for ds, sp, ft in layout for d in ds + sp})
    c = {
        "node": node, "model": "nciss", "pci": pci, "board_id": board(model),
        "driver_version": "2.4.50",
        "identify": {"firmware": "1.66", "flags": "0x80", "bus_count": buses,
                     "drives_per_bus": per_bus, "product_rev": "A"},
        "logical_drives": [logical(ds, sp, ft, u) for u, (ds, sp, ft) in enumerate(layout)],
        "drives": [drive(d, "%sD%03d" % (serial, d)) for d in used],
        "accelerator": accelerator(),
        "subsystem": {"serial": serial + "CTL", "accel_serial": serial + "ACC"},
        "buses": [box(serial + "BOX%d" % b) if b == 0 else {"box": False} for b in range(buses)],
        "performance": performance(),
        "bus_devices": [tape(2, 3, serial + "TAPE3")] if buses > 1 else [],
    }
    if pair:
        c["identify"].update({"redundancy_modes": 1, "redundancy_mode": 1,
                              "redundancy_status": 4 if active else 0,
                              "redundancy_failure": 0})
        c["redundant"] = {"slot_a": pair[0], "slot_b": pair[1]}
    return c


PROC_DEVICES = ("Character devices:\n  1 mem\n  4 tty\n  5 /dev/tty\n 10 misc\n 60 arx\n\n"
                "Block devices:\n  8 sd\n 72 arx\n104 nciss\n")


def array_machine():
    """One first-generation controller in slot 1 and a second-generation pair in slots 3, 4."""
    pair_layout = [([0, 1, 2], [9], 3), ([3, 8], [9], 1)]
    return {
        "comment": "The drive-array agent's test machine; written by make_array_machine.py.",
        "pci": [
            {"bus": 0, "dev": 0, "fn": 0, "vendor": "0x8086", "device": "0x7190",
             "class": "0x060000", "rev": 3},
            pci_function(0, 3, 0x4050, "arx", 9),
            pci_function(0, 5, 0x4080, "nciss", 10),
            pci_function(0, 6, 0x4080, "nciss", 11),
        ],
        "pir": {"entries": [{"bus": 0, "dev": 3, "slot": 1}, {"bus": 0, "dev": 5, "slot": 3},
                            {"bus": 0, "dev": 6, "slot": 4}]},
        "nvxpci": [
            {"bus": 0, "dev": 3, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "slot": 1},
            {"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "slot": 3},
            {"bus": 0, "dev": 6, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "slot": 4},
        ],
        "files": {"/proc/devices": PROC_DEVICES},
        "devices": [
            first_gen_controller("/dev/arx/c0d0", {"bus": 0, "dev": 3, "fn": 0}, "S1"),
            second_gen_controller("/dev/nciss/c0d0", {"bus": 0, "dev": 5, "fn": 0}, 0x4080,
                                  "P3", 2, 8, pair_layout, active=True, pair=(3, 4)),
            second_gen_controller("/dev/nciss/c1d0", {"bus": 0, "dev": 6, "fn": 0}, 0x4080,
                                  "P3", 2, 8, pair_layout, active=False, pair=(3, 4)),
        ],
    }


def large_machine():
    """8 controllers x (32 logical drives of 3 drives, 120 drives on 8 buses of 15)."""
    m = {"comment": "The poll benchmark's machine; written by make_array_machine.py --large.",
         "pci": [{"bus": 0, "dev": 0, "fn": 0, "vendor": "0x8086", "device": "0x7190",
                  "class": "0x060000", "rev": 3}],
         "pir": {"entries": []}, "nvxpci": [], "files": {"/proc/devices": PROC_DEVICES},
         "devices": []}
    for c in range(8):
        dev = 3 + c
        m["pci"].append(pci_function(0, dev, 0x4080, "nciss", 9 + c % 4))
        m["pir"]["entries"].append({"bus": 0, "dev": dev, "slot": c + 1})
        m["nvxpci"].append({"bus": 0, "dev": dev, "fn": 0, "vendor": "0x4E56",
                            "device": "0x0046", "slot": c + 1})
        layout = [([3 * u, 3 * u + 1, 3 * u + 2], [96 + u % 24], 3) for u in range(32)]
        ctl = second_gen_controller("/dev/nciss/c%dd0" % c, {"bus": 0, "dev": dev, "fn": 0},
                                    0x4080, "L%d" % c, 8, 15, layout)
        # Every drive present, also those no logical drive uses.
        ctl["drives"] = [drive(d, "L%dD%03d" % (c, d)) for d in range(120)]
        m["devices"].append(ctl)
    return m


def dumps(value, indent=0, width=100):
    """JSON with every object or list that fits in the line written on one line."""
    flat = json.dumps(value)
    if len(flat) + indent <= width or not isinstance(value, (dict, list)) or not value:
        return flat
    pad = " " * (indent + 2)
    if isinstance(value, dict):
        items = ["%s%s: %s" % (pad, json.dumps(k), dumps(v, indent + 2, width))
                 for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + " " * indent + "}"
    items = [pad + dumps(v, indent + 2, width) for v in value]
    return "[\n" + ",\n".join(items) + "\n" + " " * indent + "]"


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--large", action="store_true", help="the poll benchmark's machine")
    ap.add_argument("-o", "--output", help="file to write (standard output by default)")
    args = ap.parse_args()
    text = dumps(large_machine() if args.large else array_machine()) + "\n"
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
