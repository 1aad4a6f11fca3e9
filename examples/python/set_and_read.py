"""Opens a kt5241, puts it into voltage output, sets 1.5 V and reads the
configuration and the voltage back.

    python3 set_and_read.py [gpib ADDRESS]               over GPIB (default: address 5)
    python3 set_and_read.py serial COMPORT GROUP USER    over RS-232, 9600 baud, block check on
"""
import sys
from typing import List

import kt5241


def open_source(arguments: List[str]) -> kt5241.Instrument:
    if len(arguments) == 4 and arguments[0] == "serial":
        port, group, user = map(int, arguments[1:])
        return kt5241.open_serial(port, baud_rate=9600, timeout=1.0, block_check=True,
                                  group=group, user=user, reset=True)
    if not arguments or (len(arguments) == 2 and arguments[0] == "gpib"):
        return kt5241.open_gpib(int(arguments[1]) if arguments else 5, reset=True)
    sys.exit(__doc__)


def main() -> None:
    try:
        with open_source(sys.argv[1:]) as source:
            print(f"instrument {source.id}: {source.identification.strip()}")
            source.configure_voltage(kt5241.VoltageRange.R10V, current_limit=0.05,
                                     sense=kt5241.Sense.INTERNAL)
            print(source.voltage_config)
            source.set_voltage(1.5, kt5241.VoltageUnit.V)
            print(f"voltage {source.voltage} V")
    except kt5241.Kt5241Error as error:
        sys.exit(f"{error.function}: {error.text} (status {error.status})")


if __name__ == "__main__":
    main()
