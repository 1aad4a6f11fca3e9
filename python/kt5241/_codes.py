"""Status codes and their texts (generated from kt5241.h by tools/generate_codes.py)."""

import enum

STATUS_CODES = {
    0: ('kt5241_SUCCESS', 'success'),
    220: ('kt5241_ERR_NO_SLOT', 'no free instrument slot, no GPIB device descriptor, or the GPIB library could not be loaded (libgpib.so.0, ni4882.dll/gpib-32.dll or KT5241_GPIB_LIBRARY)'),
    221: ('kt5241_ERR_SLOT_FREE', 'the slot to be released holds no connection'),
    224: ('kt5241_ERR_DEVICE_CLEAR', 'the GPIB device clear failed'),
    230: ('kt5241_ERR_WRITE', 'writing the message failed, or no open instrument with this instrumentID'),
    231: ('kt5241_ERR_READ', 'reading the answer or reply failed or timed out, or the serial replies were neither ACK, NAK nor EOT'),
    232: ('kt5241_ERR_NOT_OPEN', 'the instrument is not open'),
    233: ('kt5241_ERR_ADDRESS', 'setting the GPIB primary address failed'),
    234: ('kt5241_ERR_LOCAL', 'the return to local failed'),
    235: ('kt5241_ERR_MESSAGE_TOO_LONG', 'the message, or the message made from a value, is longer than 100 characters'),
    236: ('kt5241_ERR_NO_NUMBER', 'no number was read from the answer'),
    237: ('kt5241_ERR_EOS_MODE', 'setting the GPIB end-of-string mode failed'),
    238: ('kt5241_ERR_NULL_POINTER', 'a text or output argument is a null pointer'),
    239: ('kt5241_ERR_ANSWER_CUT', 'the answer is longer than the driver delivers (GPIB 99 bytes, serial 97 characters): it was read to its end and only its first part delivered, cut'),
    240: ('kt5241_ERR_RESERVED_BYTE', 'the message holds a byte the link reserves (a line feed; on the serial line also STX, ETX, EOT, ENQ, ACK or NAK): nothing was sent'),
    300: ('kt5241_ERR_RETRY_LIMIT', 'the instrument kept refusing (NAK or bad block check)'),
    301: ('kt5241_ERR_EOT', 'the instrument ended the exchange (EOT)'),
    310: ('kt5241_ERR_VOLTAGE', 'questionable status: voltage error'),
    311: ('kt5241_ERR_CURRENT', 'questionable status: current error'),
    312: ('kt5241_ERR_EXECUTION', 'execution error: the instrument refused the value'),
}

PORT_ERRORS = {
    -101: ('kt5241_PORT_ERR_PORT_NUMBER', 'the COM port number is not 1 to 4'),
    -102: ('kt5241_PORT_ERR_OPEN', "the COM port's device cannot be opened"),
    -103: ('kt5241_PORT_ERR_NOT_SERIAL', "the COM port's device is not a serial line"),
    -104: ('kt5241_PORT_ERR_BAUD_RATE', 'the baud rate is not supported by the port'),
    -105: ('kt5241_PORT_ERR_NOT_OPEN', 'the COM port is not open'),
    -106: ('kt5241_PORT_ERR_TIMEOUT', 'the port time-out ran out'),
    -107: ('kt5241_PORT_ERR_IO', 'reading or writing the port failed'),
    -108: ('kt5241_PORT_ERR_TIMEOUT_VALUE', 'the port time-out cannot be set'),
    -109: ('kt5241_PORT_ERR_LINE_SETTINGS', 'only 8 data bits, no parity, 1 stop bit'),
    -110: ('kt5241_PORT_ERR_BUSY', 'the COM port is held by another program'),
}


class StatusCode(enum.IntEnum):
    """The status codes of kt5241.h by their names there, without the kt5241_
    prefix; -1 to -7 (the argument tests) name an argument of each function
    and are not listed."""

    SUCCESS = 0  # success
    ERR_NO_SLOT = 220  # no free instrument slot, no GPIB device descriptor, or the GPIB library could not be loaded (libgpib.so.0, ni4882.dll/gpib-32.dll or KT5241_GPIB_LIBRARY)
    ERR_SLOT_FREE = 221  # the slot to be released holds no connection
    ERR_DEVICE_CLEAR = 224  # the GPIB device clear failed
    ERR_WRITE = 230  # writing the message failed, or no open instrument with this instrumentID
    ERR_READ = 231  # reading the answer or reply failed or timed out, or the serial replies were neither ACK, NAK nor EOT
    ERR_NOT_OPEN = 232  # the instrument is not open
    ERR_ADDRESS = 233  # setting the GPIB primary address failed
    ERR_LOCAL = 234  # the return to local failed
    ERR_MESSAGE_TOO_LONG = 235  # the message, or the message made from a value, is longer than 100 characters
    ERR_NO_NUMBER = 236  # no number was read from the answer
    ERR_EOS_MODE = 237  # setting the GPIB end-of-string mode failed
    ERR_NULL_POINTER = 238  # a text or output argument is a null pointer
    ERR_ANSWER_CUT = 239  # the answer is longer than the driver delivers (GPIB 99 bytes, serial 97 characters): it was read to its end and only its first part delivered, cut
    ERR_RESERVED_BYTE = 240  # the message holds a byte the link reserves (a line feed; on the serial line also STX, ETX, EOT, ENQ, ACK or NAK): nothing was sent
    ERR_RETRY_LIMIT = 300  # the instrument kept refusing (NAK or bad block check)
    ERR_EOT = 301  # the instrument ended the exchange (EOT)
    ERR_VOLTAGE = 310  # questionable status: voltage error
    ERR_CURRENT = 311  # questionable status: current error
    ERR_EXECUTION = 312  # execution error: the instrument refused the value
    PORT_ERR_PORT_NUMBER = -101  # the COM port number is not 1 to 4
    PORT_ERR_OPEN = -102  # the COM port's device cannot be opened
    PORT_ERR_NOT_SERIAL = -103  # the COM port's device is not a serial line
    PORT_ERR_BAUD_RATE = -104  # the baud rate is not supported by the port
    PORT_ERR_NOT_OPEN = -105  # the COM port is not open
    PORT_ERR_TIMEOUT = -106  # the port time-out ran out
    PORT_ERR_IO = -107  # reading or writing the port failed
    PORT_ERR_TIMEOUT_VALUE = -108  # the port time-out cannot be set
    PORT_ERR_LINE_SETTINGS = -109  # only 8 data bits, no parity, 1 stop bit
    PORT_ERR_BUSY = -110  # the COM port is held by another program


# The arguments each function tests, in the order of testing.
TESTED_ARGUMENTS = {
    'kt5241_init_gpib': ('address', 'reset'),
    'kt5241_init_serial': ('COMPort', 'baudRate', 'timeout_seconds', 'blockCheck', 'groupAddress', 'userAddress', 'reset'),
    'kt5241_local_gpib': ('instrumentID',),
    'kt5241_set_volt_config': ('instrumentID', 'voltageRange', 'voltageSense', 'currentLimitmA'),
    'kt5241_get_volt_config': ('instrumentID',),
    'kt5241_set_curr_config': ('instrumentID', 'currentRange', 'voltageLimitV'),
    'kt5241_get_curr_config': ('instrumentID',),
    'kt5241_set_volt_value': ('instrumentID', 'voltageUnit', 'voltageValue'),
    'kt5241_get_volt_value': ('instrumentID',),
    'kt5241_set_curr_value': ('instrumentID', 'currentUnit', 'currentValue'),
    'kt5241_get_curr_value': ('instrumentID',),
    'kt5241_system_error': ('instrumentID',),
    'kt5241_system_keyboard': ('instrumentID', 'keyboard'),
    'kt5241_send_scpi': (),
    'kt5241_receive_scpi': (),
    'kt5241_close': ('instrumentID',),
}
