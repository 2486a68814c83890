// The VIA-pin peripherals: an HD44780 panel, a PS/2 keyboard and the two
// joystick ports, each hung on a via6522 described above it by name.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/machine.h"
#include "core/text_scan.h"
#include "devices/JoystickPorts.h"
#include "devices/Ps2Keyboard.h"
#include "devices/Via6522.h"
#include "devices/ViaLcd.h"
#include "devices/ViaPins.h"
#include "system/builtin_devices.h"
#include "system/builtin_links.h"

namespace qze::emu {

// Goes through the instances in order. A device of this keyword without a name can't be offered,
// so it only sets a flag, and that flag tells the two refusals apart: lines exist but have no
// name=, or there are none at all. One named line is enough to get the "want" form.
std::string names_above(const Machine& machine, const std::string& keyword) {
    std::vector<std::string> names;
    bool unnamed = false;
    for (const DeviceInstance& i : machine.instances()) {
        if (i.keyword != keyword) continue;
        const std::string name = machine.device_name(i.device);
        if (name.empty()) unnamed = true;
        else names.push_back(quote_input(name));
    }
    if (!names.empty()) return "want " + join_names(names);
    return unnamed ? "no " + keyword + " above has a name= to give" : "no " + keyword + " is described above";
}

namespace {

// "P", the port letter, a bit 0-7, optionally "-" and a last bit not below it.
std::optional<ViaPins> pin_run(const std::string& text) {
    auto bit = [](char c) { return c >= '0' && c <= '7'; };
    // Checked before any indexing, so the tests on text[0] to text[4] stay inside the string.
    if (text.size() != 3 && text.size() != 5) return std::nullopt;
    if (text[0] != 'P' || (text[1] != 'A' && text[1] != 'B') || !bit(text[2])) return std::nullopt;
    ViaPins run;
    run.port = text[1] == 'A' ? Via6522::Port::A : Via6522::Port::B;
    run.first = static_cast<u8>(text[2] - '0');
    run.width = 1;
    // "PB0-3" gives first 0 and width 4, "PB3-3" is a run of width 1, and "PB3-0" is refused
    // because a falling run would make the width wrap in a u8. A width is therefore 1 to 8.
    if (text.size() == 5) {
        if (text[3] != '-' || !bit(text[4]) || text[4] < text[2]) return std::nullopt;
        run.width = static_cast<u8>(text[4] - text[2] + 1);
    }
    return run;
}

// A missing key and a malformed value both come back empty, so the makers answer both with one
// message on what the key wants.
std::optional<ViaPins> option_run(const DeviceLine& line, const char* key) {
    auto it = line.options.find(key);
    return it == line.options.end() ? std::nullopt : pin_run(it->second);
}

std::optional<ViaPin> option_pin(const DeviceLine& line, const char* key) {
    std::optional<ViaPins> run = option_run(line, key);
    // "PA5-5" passes here as a single pin, just as "PA5" does.
    if (!run || run->width != 1) return std::nullopt;
    return ViaPin{run->port, run->first};
}

// COLSxROWS: two whole numbers around an "x", nothing else.
bool panel_size(const std::string& text, u32& columns, u32& rows) {
    // Splits at the first "x"; a second one lands in the rows text and fails its digit test, so
    // "20x4x2" is refused.
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    auto number = [](const std::string& digits, u32& out) {
        // The digit test also refuses signs and spaces, which stoul would accept, and the limit of
        // four digits keeps stoul from throwing and the result within u32.
        if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = static_cast<u32>(std::stoul(digits));
        return true;
    };
    u32 c = 0, r = 0;
    if (!number(text.substr(0, x), c) || !number(text.substr(x + 1), r)) return false;
    if (c < 1 || c > 40 || (r != 1 && r != 2 && r != 4)) return false;
    // Written only after every check, so a refused text leaves the caller's columns and rows as
    // they were.
    columns = c;
    rows = r;
    return true;
}

std::unique_ptr<Peripheral> make_lcd(Via6522& via, DeviceLine& line, std::string& error) {
    std::optional<ViaPins> data = option_run(line, "data");
    if (!data || (data->width != 4 && data->width != 8)) {
        error = "hd44780: data= wants 4 or 8 pins, like PB0-7 or PB0-3";
        return nullptr;
    }
    std::optional<ViaPin> rs = option_pin(line, "rs"), rw = option_pin(line, "rw"), e = option_pin(line, "e");
    if (!rs || !rw || !e) {
        error = "hd44780: rs=, rw= and e= each want one pin, like PA5";
        return nullptr;
    }
    u32 columns = 16, rows = 2;
    // size= may be left out, and then 16x2 stands; a size= that is given but malformed refuses the
    // line instead of falling back to it.
    if (auto it = line.options.find("size"); it != line.options.end() && !panel_size(it->second, columns, rows)) {
        error = "hd44780: size= wants COLSxROWS, like 16x2 or 20x4";
        return nullptr;
    }
    // Each maker erases the keys it has used, because build_on_via takes whatever is still in the
    // options for an unknown key. The pins were copied out above, so nothing here refers to the
    // erased entries.
    for (const char* key : {"via", "data", "rs", "rw", "e", "size"}) line.options.erase(key);
    return std::make_unique<ViaLcd>(via, *data, *rs, *rw, *e, columns, rows);
}

std::unique_ptr<Peripheral> make_keyboard(Via6522& via, DeviceLine& line, std::string& error) {
    std::optional<ViaPins> data = option_run(line, "data");
    // A run of eight can only be 0-7, so the keyboard takes a whole port, PA0-7 or PB0-7.
    if (!data || data->width != 8) {
        error = "ps2kbd: data= wants 8 pins, like PA0-7";
        return nullptr;
    }
    line.options.erase("via");
    line.options.erase("data");
    return std::make_unique<Ps2Keyboard>(via, *data);
}

std::unique_ptr<Peripheral> make_sticks(Via6522& via, DeviceLine& line, std::string&) {
    line.options.erase("via");
    return std::make_unique<JoystickPorts>(via);
}

using Maker = std::unique_ptr<Peripheral> (*)(Via6522&, DeviceLine&, std::string&);

// The steps every VIA-pin peripheral shares; the VIA's user is recorded only
// once every check has passed.
Built build_on_via(const DeviceType& type, BuildContext& ctx, DeviceLine& line, std::string& error, Maker make) {
    const std::string& keyword = line.keyword;
    auto via_key = line.options.find("via");
    Via6522* via = nullptr;
    std::string name;
    if (via_key != line.options.end()) {
        // Copied, not referenced: the maker erases the "via" entry, and the name is needed again
        // afterwards to record the VIA's user.
        name = via_key->second;
        // A name that belongs to a device of another type ends as null here too, and gets the same
        // refusal as an unknown one.
        via = dynamic_cast<Via6522*>(ctx.machine.find_device(name));
    }
    if (!via) {
        error = keyword + (via_key == line.options.end() ? ": via=NAME must name a via6522 described above"
                                                         : ": via=" + quote_input(name) +
                                                               " names no via6522 described above") +
                " (" + names_above(ctx.machine, "via6522") + ")";
        return {};
    }
    auto user = ctx.via_users.find(name);
    // joyports shares with nobody, whichever line comes first. An hd44780 and a ps2kbd may sit on
    // one VIA, and no check here compares their pins.
    if (user != ctx.via_users.end() && (user->second == "joyports" || keyword == "joyports")) {
        error = keyword + ": via " + quote_input(name) + " already has " + user->second +
                " on it, and joyports needs a VIA of its own";
        return {};
    }
    std::unique_ptr<Peripheral> built = make(*via, line, error);
    if (!built) return {};
    // Only keys that the maker did not erase are left; the first of them names the refusal, and
    // the finished peripheral is dropped on return.
    if (!line.options.empty()) {
        error = keyword + ": " + type.unknown_option(line.options.begin()->first);
        return {};
    }
    // A second panel or keyboard on the same VIA replaces the keyword of the first. One entry is
    // enough, since joyports is refused by any entry and an entry of joyports refuses all later
    // users.
    ctx.via_users[name] = keyword;
    // The first member stays null: these types yield a Peripheral, which reaches the machine
    // through its VIA, and no Device of their own.
    return Built{nullptr, std::move(built)};
}

DeviceType on_via(const char* keyword, bool one_per_machine, std::vector<DeviceOption> keys, Maker make) {
    DeviceType t;
    t.keyword = keyword;
    t.form = DeviceType::KEYS;
    t.one_per_machine = one_per_machine;
    t.options = std::move(keys);
    // What the refusals name the line's options from: the entry's own table.
    DeviceType shape;
    shape.keyword = t.keyword;
    shape.form = t.form;
    shape.options = t.options;
    // Captures copies, because the factory is called long after this function and its locals are
    // gone.
    t.factory = [make, shape](BuildContext& ctx, DeviceLine& line, std::string& error) {
        return build_on_via(shape, ctx, line, error, make);
    };
    return t;
}

}  // namespace

void register_panel_devices(DeviceRegistry& registry) {
    // The keys listed here and those erased in the maker must agree: a key that is listed but not
    // erased would be refused as left over.
    registry.add(on_via("hd44780", false, {{"via", ""}, {"data", ""}, {"rs", ""}, {"rw", ""}, {"e", ""}, {"size", ""}},
                        make_lcd));
    registry.add(on_via("ps2kbd", false, {{"via", ""}, {"data", ""}}, make_keyboard));
    registry.add(on_via("joyports", true, {{"via", ""}}, make_sticks));
}

}  // namespace qze::emu
