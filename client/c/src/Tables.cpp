// The listings of ports and bridges, and the names, texts and units of the
// codes and parameters through the client library's table and formatter.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Errors.hpp"
#include "modelq/Board.hpp"
#include "modelq/Codes.hpp"
#include "modelq/modelq.h"

using namespace modelq;
using namespace modelq::c;

namespace {

// One block of memory for a listing: `count` structs, then the strings they
// point to, so that modelq_free frees it all.
template <class Item>
class Block {
public:
    // Structs come first, so malloc's alignment serves them, and the strings, which need none,
    // follow. The extra byte keeps the request above zero: malloc(0) may return null, and an empty
    // listing would then pass for a lack of memory. With char* items of 8 bytes and the names COM3
    // and COM12, the text takes 5 + 6 = 11 bytes, the request is 16 + 11 + 1 = 28, and text_
    // starts at offset 16.
    explicit Block(std::size_t count, std::size_t textBytes) {
        memory_ = static_cast<char*>(std::malloc(count * sizeof(Item) + textBytes + 1));
        if (memory_ == nullptr) throw std::bad_alloc();
        // Only the struct part is cleared, so a field that a listing leaves unset reads as zero;
        // the text part is written by Add.
        std::memset(memory_, 0, count * sizeof(Item));
        text_ = memory_ + count * sizeof(Item);
    }
    // After Release memory_ is null and free does nothing; if an exception comes before Release,
    // the block is freed here.
    ~Block() { std::free(memory_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    Item* Items() { return reinterpret_cast<Item*>(memory_); }
    // Copies the string with its NUL to the next free place. Nothing checks the room left:
    // textBytes must have counted size() + 1 for each string added. The returned pointer lies
    // inside the block and is valid until the block is freed.
    const char* Add(const std::string& s) {
        char* at = text_;
        std::memcpy(at, s.c_str(), s.size() + 1);
        text_ += s.size() + 1;
        return at;
    }
    // Hands the block over to the caller. The memory does not move, so the pointers that Add
    // returned stay valid.
    Item* Release() {
        char* m = memory_;
        memory_ = nullptr;
        return reinterpret_cast<Item*>(m);
    }

private:
    char* memory_ = nullptr;
    char* text_ = nullptr;
};

// Counts each string with its NUL, matching what Add uses: "A1" and "COM3" need 3 + 5 = 8 bytes,
// and an empty string still needs 1.
std::size_t Bytes(std::initializer_list<const std::string*> strings) {
    std::size_t n = 0;
    for (const std::string* s : strings) n += s->size() + 1;
    return n;
}

// The table's names, texts and units are string literals: their data() ends with a NUL.
const char* Z(std::string_view literal) { return literal.data(); }

// Only pointers are handed out, nothing is copied, so the caller must not free these texts.
void ToC(const Code& from, modelq_code_info& to) { to = {from.code, Z(from.name), Z(from.japanese), Z(from.english)}; }

// Throws, so it may only be called inside a Guard or Format body. The null check comes before list
// is used as a string, here and in the callers' messages. An empty result is taken to mean an
// unknown name.
CodeList ListNamed(const char* list) {
    if (list == nullptr) throw ArgumentError("list is NULL");
    const CodeList codes = Codes(list);
    if (codes.empty()) throw ArgumentError(std::string("no code list '") + list + "'");
    return codes;
}

ParameterList Group(int32_t group) {
    switch (group) {
    case MODELQ_CONFIG: return ConfigParameters();
    case MODELQ_CONTROL: return ControlParameters();
    default: throw ArgumentError("parameter group " + std::to_string(group) + " is neither config (0) nor control (1)");
    }
}

// Whatever is not the configuration group is called a control value, so callers run Group first,
// which refuses other numbers.
const char* GroupName(int32_t group) { return group == MODELQ_CONFIG ? "configuration parameter" : "control value"; }

const Parameter& ParameterIn(int32_t group, int32_t index) {
    const ParameterList list = Group(group);
    // The range is checked before the cast, which would otherwise wrap: 256 would become 0 and
    // find the wrong parameter.
    const Parameter* p = index >= 0 && index <= 0xFF ? FindParameter(list, static_cast<std::uint8_t>(index)) : nullptr;
    if (p == nullptr) throw ArgumentError(std::string("no ") + GroupName(group) + " with index " + std::to_string(index));
    return *p;
}

// The name of the code list a parameter takes its codes from; "" for a number.
const char* CodeListOfParameter(const Parameter& p) {
    // A list is recognised by the address of its first code, not by its contents. This works only
    // while a parameter's codes and Codes(name) refer to the same table; a copy of the table would
    // give "".
    if (p.codes.empty()) return "";
    for (std::string_view name : CodeListNames())
        if (Codes(name).data() == p.codes.data()) return Z(name);
    return "";
}

void ToC(const Parameter& from, modelq_parameter_info& to) {
    // Starts from an all-zero struct, so a field not assigned below never keeps what the caller
    // had in it.
    to = modelq_parameter_info{};
    to.index = from.index;
    to.name = Z(from.name);
    to.japanese = Z(from.japanese);
    to.english = Z(from.english);
    to.code_list = CodeListOfParameter(from);
    to.width = from.width;
    to.is_signed = from.isSigned ? 1 : 0;
    to.min = from.min;
    to.max = from.max;
    to.raw_unit = Z(from.rawUnit);
    to.shown_unit = Z(from.shownUnit);
    to.scale = from.scale;
    to.decimals = from.decimals;
    to.zero_is_no_limit = from.zeroIsNoLimit ? 1 : 0;
}

Language LanguageOf(int32_t language) {
    switch (language) {
    case MODELQ_ENGLISH: return Language::English;
    case MODELQ_JAPANESE: return Language::Japanese;
    default: throw ArgumentError("language " + std::to_string(language) + " is neither English (0) nor Japanese (1)");
    }
}

Scale ScaleOf(const modelq_scale* scale) {
    Scale s;
    // A null scale keeps Scale's defaults. A given one replaces both fields, zeros included,
    // without a check here.
    if (scale) {
        s.pulsesPerRevolution = scale->pulses_per_revolution;
        s.intervalMs = scale->interval_ms;
    }
    return s;
}

// A text made by the formatter into the caller's buffer.
template <class Make>
int32_t Format(char* text, std::size_t size, std::size_t* length, Make&& make) {
    // Guard does not fit here: it ignores what its body returns and would turn CopyText's status
    // for a short buffer into success. When make throws, CopyText is not reached and length is
    // left as it was.
    try {
        return CopyText(make(), text, size, length);
    } catch (...) {
        // A buffer of size 0 has no byte for the NUL. FailCurrent has to be called within this
        // catch block, as it reads the current exception.
        if (text != nullptr && size > 0) text[0] = '\0';
        return FailCurrent();
    }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- listings

MODELQC_API int32_t modelq_port_names(char*** names, size_t* count) {
    // The macro returns from the function around it, so it must stand outside the lambda below;
    // inside, it would leave only the lambda, and Guard would drop the status.
    MODELQC_NEED(names);
    MODELQC_NEED(count);
    *names = nullptr;
    *count = 0;
    // The outputs are set last, after everything that can throw, so a failure leaves the null and
    // 0 written above.
    return Guard([&] {
        const std::vector<std::string> list = Board::PortNames();
        std::size_t bytes = 0;
        for (const std::string& n : list) bytes += n.size() + 1;
        Block<char*> block(list.size(), bytes);
        // The const_cast only fits the char** of the interface; the characters are in the block's
        // own writable memory.
        for (std::size_t i = 0; i < list.size(); ++i) block.Items()[i] = const_cast<char*>(block.Add(list[i]));
        *count = list.size();
        *names = block.Release();
    });
}

MODELQC_API int32_t modelq_bridges(modelq_bridge_info** bridges, size_t* count) {
    MODELQC_NEED(bridges);
    MODELQC_NEED(count);
    *bridges = nullptr;
    *count = 0;
    return Guard([&] {
        const std::vector<BridgeInfo> list = Board::Bridges();
        std::size_t bytes = 0;
        // A bridge without a port still gets an empty string, not a null pointer: serial "B7" and
        // an empty port count 3 + 1 = 4 bytes.
        for (const BridgeInfo& b : list) bytes += Bytes({&b.serial, &b.port});
        Block<modelq_bridge_info> block(list.size(), bytes);
        for (std::size_t i = 0; i < list.size(); ++i)
            block.Items()[i] = {block.Add(list[i].serial), block.Add(list[i].port), list[i].code};
        *count = list.size();
        *bridges = block.Release();
    });
}

MODELQC_API int32_t modelq_ports(modelq_port_info** ports, size_t* count) {
    MODELQC_NEED(ports);
    MODELQC_NEED(count);
    *ports = nullptr;
    *count = 0;
    return Guard([&] {
        const std::vector<PortInfo> list = Board::Ports();
        std::size_t bytes = 0;
        // The strings counted here must be the ones passed to Add in the loop below. A new string
        // field has to go into both places, or Add writes past the block.
        for (const PortInfo& p : list)
            bytes += Bytes({&p.name, &p.manufacturer, &p.product, &p.serialNumber, &p.location, &p.driver, &p.bridge});
        Block<modelq_port_info> block(list.size(), bytes);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const PortInfo& p = list[i];
            modelq_port_info& c = block.Items()[i];
            c.name = block.Add(p.name);
            c.opens = p.opens ? 1 : 0;
            // Mapped by name rather than cast, so the C constants do not depend on the order of
            // the C++ enum.
            c.kind = p.kind == PortInfo::Kind::Usb     ? MODELQ_PORT_KIND_USB
                     : p.kind == PortInfo::Kind::Other ? MODELQ_PORT_KIND_OTHER
                                                       : MODELQ_PORT_KIND_UNKNOWN;
            c.vendor_id = p.vendorId;
            c.product_id = p.productId;
            // Interface 0 is a real number, so a missing one becomes -1.
            c.interface_number = p.interfaceNumber ? *p.interfaceNumber : -1;
            c.manufacturer = block.Add(p.manufacturer);
            c.product = block.Add(p.product);
            c.serial_number = block.Add(p.serialNumber);
            c.location = block.Add(p.location);
            c.driver = block.Add(p.driver);
            c.bridge = block.Add(p.bridge);
            c.bridge_port = p.bridgePort ? 1 : 0;
        }
        *count = list.size();
        *ports = block.Release();
    });
}

// ---------------------------------------------------------------- codes

MODELQC_API size_t modelq_code_list_count(void) { return CodeListNames().size(); }

MODELQC_API const char* modelq_code_list_name(size_t i) {
    const auto names = CodeListNames();
    // Past the end the result is null, and the thread's last error is left alone.
    return i < names.size() ? Z(names[i]) : nullptr;
}

// A null list counts 0 instead of failing, since a plain count has no way to return a status.
MODELQC_API size_t modelq_code_count(const char* list) { return list ? Codes(list).size() : 0; }

MODELQC_API int32_t modelq_code_at(const char* list, size_t i, modelq_code_info* out) {
    MODELQC_NEED(out);
    return Guard([&] {
        const CodeList codes = ListNamed(list);
        // i is a position in the list, not a code value. The message counts from one: i = 5 in a
        // list of 5 reads "has 5 codes, not 6".
        if (i >= codes.size())
            throw ArgumentError(std::string(list) + " has " + std::to_string(codes.size()) + " codes, not " +
                                std::to_string(i + 1));
        ToC(codes[i], *out);
    });
}

MODELQC_API int32_t modelq_find_code(const char* list, int32_t code, modelq_code_info* out) {
    MODELQC_NEED(out);
    return Guard([&] {
        const CodeList codes = ListNamed(list);
        // Checked before the narrowing cast: -1 would otherwise become 255 and could match a code.
        const Code* c = code >= 0 && code <= 0xFF ? Find(codes, static_cast<std::uint8_t>(code)) : nullptr;
        if (c == nullptr) throw ArgumentError(std::string(list) + " has no code " + std::to_string(code));
        ToC(*c, *out);
    });
}

MODELQC_API int32_t modelq_find_code_named(const char* list, const char* name_or_text, modelq_code_info* out) {
    MODELQC_NEED(name_or_text);
    MODELQC_NEED(out);
    return Guard([&] {
        const Code* c = Find(ListNamed(list), std::string_view(name_or_text));
        // list cannot be null here, because ListNamed has already thrown for it.
        if (c == nullptr) throw ArgumentError(std::string(list) + " has no code '" + name_or_text + "'");
        ToC(*c, *out);
    });
}

// ---------------------------------------------------------------- parameters

MODELQC_API size_t modelq_parameter_count(int32_t group) {
    // Group is not used because it throws and there is no Guard here; an unknown group counts 0.
    return group == MODELQ_CONFIG ? ConfigParameters().size() : group == MODELQ_CONTROL ? ControlParameters().size() : 0;
}

MODELQC_API int32_t modelq_parameter_at(int32_t group, size_t i, modelq_parameter_info* out) {
    MODELQC_NEED(out);
    return Guard([&] {
        const ParameterList list = Group(group);
        // Group has already refused an unknown group, so GroupName gives the right word.
        if (i >= list.size())
            throw ArgumentError("there are " + std::to_string(list.size()) + " " + GroupName(group) + "s, not " +
                                std::to_string(i + 1));
        ToC(list[i], *out);
    });
}

MODELQC_API int32_t modelq_find_parameter(int32_t group, int32_t index, modelq_parameter_info* out) {
    MODELQC_NEED(out);
    return Guard([&] { ToC(ParameterIn(group, index), *out); });
}

MODELQC_API int32_t modelq_find_parameter_named(int32_t group, const char* name_or_index,
                                                modelq_parameter_info* out) {
    MODELQC_NEED(name_or_index);
    MODELQC_NEED(out);
    return Guard([&] {
        const Parameter* p = FindParameter(Group(group), std::string_view(name_or_index));
        if (p == nullptr) throw ArgumentError(std::string("no ") + GroupName(group) + " '" + name_or_index + "'");
        ToC(*p, *out);
    });
}

// ---------------------------------------------------------------- formatter

MODELQC_API int32_t modelq_format_value(int32_t group, int32_t index, int64_t raw, int32_t language,
                                        const modelq_scale* scale, char* text, size_t size, size_t* length) {
    // The arguments are converted inside the lambda, so their exceptions reach Format's catch
    // block. When several are wrong, which one is reported is not fixed, as C++ leaves the order
    // of evaluation open.
    return Format(text, size, length,
                  [&] { return FormatValue(ParameterIn(group, index), raw, LanguageOf(language), ScaleOf(scale)); });
}

MODELQC_API int32_t modelq_format_code(const char* list, int64_t code, int32_t language, char* text, size_t size,
                                       size_t* length) {
    // Unlike in modelq_find_code, the code is passed on in full width, without a range check or a
    // cast.
    return Format(text, size, length, [&] { return FormatCode(ListNamed(list), code, LanguageOf(language)); });
}

MODELQC_API int32_t modelq_format_drive(int32_t method, int64_t value, char* text, size_t size, size_t* length) {
    return Format(text, size, length, [&] {
        // Only the byte range is checked before the cast; a number within it that names no method
        // goes on to FormatDrive.
        if (method < 0 || method > 0xFF) throw ArgumentError("no control method " + std::to_string(method));
        return FormatDrive(static_cast<ControlMethod>(method), value);
    });
}

MODELQC_API int32_t modelq_format_unit(int32_t group, int32_t index, int32_t language, char* text, size_t size,
                                       size_t* length) {
    return Format(text, size, length, [&] { return FormatUnit(ParameterIn(group, index), LanguageOf(language)); });
}

MODELQC_API int32_t modelq_in_units(int32_t group, int32_t index, int64_t raw, const modelq_scale* scale,
                                    double* value) {
    MODELQC_NEED(value);
    return Guard([&] {
        const Parameter& p = ParameterIn(group, index);
        const std::optional<Quantity> q = InUnits(p, raw, ScaleOf(scale));
        // Without a unit there is no quantity, and value is left as the caller had it.
        if (!q) throw ArgumentError(std::string(p.name) + " is a code or a plain number: it has no unit");
        *value = q->value;
    });
}

}  // extern "C"
