"""The enums, parameters and exceptions that the package builds from the client library."""

import builtins
import enum
import pickle

import pytest

import modelq
from modelq import _modelq


def test_every_code_list_is_an_int_enum_with_its_names_and_texts():
    lists = dict(_modelq.code_lists())
    assert len(modelq.ENUMS) == len(lists) == 15
    for list_name, cls in modelq.ENUMS.items():
        assert issubclass(cls, enum.IntEnum) and getattr(modelq, cls.__name__) is cls
        assert [(m.value, m.name, m.text, m.text_en) for m in cls] == [tuple(row) for row in lists[list_name]]


@pytest.mark.parametrize("member, code, text, text_en", [
    (modelq.Mode.Control, 3, "制御モード", "Control mode"),
    (modelq.ErrorCode.UsartSum, 0x26, "USARTフォーマットのチェックサムがあっていません。", "Serial frame checksum wrong"),
    (modelq.Command["None"], 0x00, "コマンド無し", None),
    (modelq.Command.Error, 0xFF, "エラー", None),
    (modelq.ConfigParameterIndex.ReplyPeriod, 0x36, "制御モード応答周期", None),
    (modelq.SystemClock.F58_9824MHz, 1, "58.9824MHz", None),
])
def test_members(member, code, text, text_en):
    assert member == code and member.text == text
    if text_en is not None:
        assert member.text_en == text_en
    assert pickle.loads(pickle.dumps(member)) is member


def test_a_code_the_list_does_not_have_is_a_value_without_texts():
    unknown = modelq.ErrorCode(0x27)
    assert unknown == 0x27 and unknown is modelq.ErrorCode(0x27)
    assert (unknown.known, unknown.name, unknown.text, unknown.text_en) == (False, "0x27", "", "")
    assert unknown not in list(modelq.ErrorCode) and modelq.ErrorCode.UsartSum.known
    assert pickle.loads(pickle.dumps(unknown)) == unknown


def test_a_member_answers_to_its_name_in_any_case():
    assert modelq.Mode.CONTROL is modelq.Mode.Control is modelq.Mode["Control"]
    assert modelq.Command.none is modelq.Command["None"]
    with pytest.raises(AttributeError):
        modelq.Mode.Sleeping


def test_parameters_carry_width_range_codes_and_unit():
    assert len(modelq.CONFIG_PARAMETERS) == 21 and len(modelq.CONTROL_PARAMETERS) == 6
    p = modelq.CONFIG_PARAMETERS["NegativeMax"]
    assert (p.index, p.width, p.signed, p.min, p.max, p.unit, p.codes) == (0x23, 2, True, -32768, 32767, "%", None)
    assert modelq.CONFIG_PARAMETERS["MasterInterface"].codes is modelq.CommInterface
    assert modelq.CONFIG_PARAMETERS["SlaveInterface"].codes is modelq.CommInterface
    assert [p.unit for p in modelq.CONTROL_PARAMETERS.values()] == [None, "%", "°C", "A", "°", "rpm"]
    assert [p.attribute for p in modelq.CONTROL_PARAMETERS.values()] == [
        "state", "output", "temperature", "current", "absolute", "relative"]


@pytest.mark.parametrize("key", ["Relative", "relative", "RELATIVE", 5, modelq.ControlParameterIndex.Relative])
def test_a_parameter_is_found_by_name_index_or_member(key):
    p = modelq.CONTROL_PARAMETERS[key]
    assert p.name == "Relative" and key in modelq.CONTROL_PARAMETERS and modelq.CONTROL_PARAMETERS.get(key) is p


@pytest.mark.parametrize("key", ["NoSuch", 6, -1, True, 5.0, modelq.ConfigParameterIndex.Frequency, None])
def test_a_key_that_names_no_parameter_is_missing(key):
    with pytest.raises(KeyError):
        modelq.CONTROL_PARAMETERS[key]
    assert key not in modelq.CONTROL_PARAMETERS and modelq.CONTROL_PARAMETERS.get(key) is None


def test_records_do_not_change():
    p = modelq.CONFIG_PARAMETERS["Frequency"]
    with pytest.raises(AttributeError):
        p.max = 1  # type: ignore[misc]
    assert p == pickle.loads(pickle.dumps(p)) and hash(p) == hash(pickle.loads(pickle.dumps(p)))
    assert repr(modelq.PortInfo("ttyUSB0")) == "PortInfo(name='ttyUSB0', serial=None)"


def test_codes_and_values_as_text_come_from_the_client_library():
    assert (str(modelq.Mode.Control), f"{modelq.Mode.Control}", repr(modelq.Mode.Control)) == (
        "Control", "Control", "<Mode.Control: 3>")
    assert str(modelq.ErrorCode(0x27)) == "0x27"  # a code the kit does not know
    config, control = modelq.CONFIG_PARAMETERS, modelq.CONTROL_PARAMETERS
    assert config["Frequency"].format(20000) == "20.000 kHz"
    assert (config["Frequency"].raw_unit, config["Frequency"].unit, config["Frequency"].scale) == ("Hz", "kHz", 0.001)
    assert (config["PositiveMax"].format(0), config["PositiveMax"].format(0, "ja")) == ("no limit", "制限なし")
    assert config["PositiveMax"].no_limit and not config["Frequency"].no_limit
    assert config["ControlMethod"].format(2) == "Speed control"
    assert config["ControlMethod"].format(9, "ja") == "不明なコード 9"
    assert control["Current"].format(0) == "0.00 A"  # the reading of a stopped motor, 0.0029 A
    assert control["Relative"].format(40, pulses_per_revolution=1000, interval_ms=10) == "60 rpm"
    with pytest.raises(modelq.ArgumentError):
        config["Frequency"].format(True)
    with pytest.raises(modelq.ArgumentError):
        config["Frequency"].format(1, "fr")


def test_exceptions_are_the_kits_and_pythons():
    assert issubclass(modelq.TimeoutError, builtins.TimeoutError)
    assert issubclass(modelq.PortError, OSError) and issubclass(modelq.ArgumentError, ValueError)
    for cls in (modelq.BoardError, modelq.TimeoutError, modelq.PortError, modelq.ArgumentError, modelq.Cancelled):
        assert issubclass(cls, modelq.Error)
    e = modelq.PortError("cannot read from pts/3: hung up", 5, "pts/3", -11, "hung up")
    assert (e.errno, str(e), e.port, e.code, e.reason) == (5, "cannot read from pts/3: hung up", "pts/3", -11, "hung up")
    b = modelq.BoardError("refused", 0xC2, "ModeRun", "指定したモードは動作中です。", "Mode already running", 0x12)
    assert b.code is modelq.ErrorCode.ModeRun and b.request is modelq.Command.ConfigSet
    for original in (e, b, modelq.TimeoutError("late", 0.5, "pts/3", 6)):
        copy = pickle.loads(pickle.dumps(original))
        assert type(copy) is type(original) and vars(copy) == vars(original) and str(copy) == str(original)


def test_ports_pair_each_port_with_its_bridge(monkeypatch):
    monkeypatch.setattr(_modelq, "port_names", lambda: ["ttyS0", "ttyUSB0", "ttyUSB1"])
    monkeypatch.setattr(_modelq, "bridges", lambda: [("FT1", "ttyUSB1"), ("FT2", ""), ("FT3", "ttyUSB7")])
    assert modelq.ports() == [
        modelq.PortInfo("ttyS0"), modelq.PortInfo("ttyUSB0"), modelq.PortInfo("ttyUSB1", "FT1"),
        modelq.PortInfo(None, "FT2"), modelq.PortInfo("ttyUSB7", "FT3")]
    assert [p.is_bridge for p in modelq.ports()] == [False, False, True, True, True]


def test_this_machines_ports_are_listed():
    listed = modelq.ports()
    assert all(isinstance(p, modelq.PortInfo) for p in listed)
