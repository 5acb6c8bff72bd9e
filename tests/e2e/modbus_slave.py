"""A Modbus RTU slave (pymodbus) on a serial line, for the whole-process tests.

    python3 modbus_slave.py PORT ADDRESS

Holding registers 0x100 = 100 and 0x105 = 200, input registers 0..1 = 00 00 01 2C
(300 as a 32-bit value, high word first), discrete inputs 0..7 with input 0 set,
coils 0x10 and 0x11. SIGUSR1 sets discrete input 2. Prints "ready" when it serves."""
import logging
import signal
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer


def main():
    port, address = sys.argv[1], int(sys.argv[2])
    logging.basicConfig(level=logging.CRITICAL)
    hr = [0] * 0x200
    hr[0x100] = 100
    hr[0x105] = 200
    di = [0] * 16
    di[0] = 1
    inputs = ModbusSequentialDataBlock(0, di)
    slave = ModbusSlaveContext(
        di=inputs,
        co=ModbusSequentialDataBlock(0, [0] * 0x40),
        hr=ModbusSequentialDataBlock(0, hr),
        ir=ModbusSequentialDataBlock(0, [0x0000, 0x012C] + [0] * 14),
        zero_mode=True,
    )
    context = ModbusServerContext(slaves={address: slave}, single=False)

    def set_input(*_):
        inputs.setValues(2, [1])

    signal.signal(signal.SIGUSR1, set_input)
    print("ready", flush=True)
    StartSerialServer(context=context, framer=ModbusRtuFramer, port=port, baudrate=9600, timeout=0.005)


if __name__ == "__main__":
    main()
