#include "cli/controls.h"

#include "cli/suggest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace kelix::cli {
namespace {

using nlohmann::json;
using refhost::ControlKind;

std::string formatNumber(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string rangeText(const DeclaredControl& control) {
    return formatNumber(control.validMin) + " to " + formatNumber(control.validMax);
}

[[noreturn]] void bad(const std::string& where, const DeclaredControl& control,
                      const std::string& what) {
    throw ControlError(where + ": \"" + control.path() + "\" " + what);
}

const char* kindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::FloatSlider:
        return "float slider";
    case ControlKind::Point:
        return "point";
    case ControlKind::Popup:
        return "popup";
    case ControlKind::Angle:
        return "angle";
    case ControlKind::Checkbox:
        return "checkbox";
    case ControlKind::Color:
        return "colour";
    case ControlKind::Layer:
        return "layer";
    }
    return "unknown";
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i ? separator : "") + parts[i];
    }
    return out;
}

double sliderValue(const DeclaredControl& control, double v, const std::string& where) {
    // Valid ranges are declared in single precision; compare there too.
    if (!std::isfinite(v) || static_cast<float>(v) < control.validMin ||
        static_cast<float>(v) > control.validMax) {
        bad(where, control, formatNumber(v) + " is outside the valid range " + rangeText(control));
    }
    return v;
}

// The index of the one name equal to `wanted`, else of the one equal to it
// without regard to case; -1 when there is none or the case-blind match is
// not unique.
int findName(const std::vector<std::string>& names, const std::string& wanted) {
    int caseBlind = -1;
    int caseBlindCount = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) {
            return static_cast<int>(i);
        }
        if (lowerCase(names[i]) == lowerCase(wanted)) {
            caseBlind = static_cast<int>(i);
            ++caseBlindCount;
        }
    }
    return caseBlindCount == 1 ? caseBlind : -1;
}

int popupValue(const DeclaredControl& control, const json& v, const std::string& where) {
    const std::vector<std::string>& items = control.items;
    if (v.is_string()) {
        if (const int i = findName(items, v.get<std::string>()); i >= 0) {
            return i + 1;
        }
    } else if (v.is_number_integer() && v.get<long long>() >= 1 &&
               v.get<long long>() <= static_cast<long long>(items.size())) {
        return static_cast<int>(v.get<long long>());
    }
    std::string list;
    for (std::size_t i = 0; i < items.size() && i < 8; ++i) {
        list += (i ? ", \"" : "\"") + items[i] + "\"";
    }
    if (items.size() > 8) {
        list += ", ...";
    }
    const std::string hint = v.is_string() ? didYouMean(v.get<std::string>(), items) : "";
    bad(where, control,
        "takes one of its items (" + list + ") or an item number 1 to " +
            std::to_string(items.size()) + hint);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

PF_Pixel colorValue(const DeclaredControl& control, const json& v, const std::string& where) {
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s.size() == 7 && s[0] == '#') {
            int d[6];
            bool ok = true;
            for (int i = 0; i < 6; ++i) {
                d[i] = hexDigit(s[1 + i]);
                ok = ok && d[i] >= 0;
            }
            if (ok) {
                return {255, std::uint8_t(d[0] * 16 + d[1]), std::uint8_t(d[2] * 16 + d[3]),
                        std::uint8_t(d[4] * 16 + d[5])};
            }
        }
    } else if (v.is_array() && v.size() == 3 && std::all_of(v.begin(), v.end(), [](const json& c) {
                   return c.is_number_integer() && c.get<long long>() >= 0 &&
                          c.get<long long>() <= 255;
               })) {
        return {255, std::uint8_t(v[0].get<int>()), std::uint8_t(v[1].get<int>()),
                std::uint8_t(v[2].get<int>())};
    }
    bad(where, control, "takes [red, green, blue] in 0..255 or \"#RRGGBB\"");
}

[[noreturn]] void ambiguous(const std::string& key,
                            const std::vector<const DeclaredControl*>& matches) {
    std::string list;
    for (const DeclaredControl* m : matches) {
        list += (list.empty() ? "\"" : ", \"") + m->path() + "\"";
    }
    throw ControlError("ambiguous control name \"" + key + "\": say which, as " + list);
}

// What a user could have meant: each control by its name where that alone
// finds it, else by its path; the groups by name.
std::vector<std::string> controlSpellings(const ControlCatalogue& catalogue) {
    std::vector<std::string> names;
    for (const DeclaredControl& c : catalogue.controls()) {
        names.push_back(catalogue.matching(c.name).size() == 1 ? c.name : c.path());
    }
    return names;
}

} // namespace

const DeclaredControl& resolveControl(const ControlCatalogue& catalogue, const std::string& key) {
    std::string idText = key.rfind("id:", 0) == 0 ? key.substr(3) : key;
    int id = 0;
    auto [ptr, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (ec == std::errc() && ptr == idText.data() + idText.size() && !idText.empty()) {
        const DeclaredControl* control = catalogue.findId(id);
        if (control == nullptr) {
            throw ControlError("no control has the id " + idText);
        }
        return *control;
    }

    const std::vector<const DeclaredControl*> matches = catalogue.matching(key);
    if (matches.size() == 1) {
        return *matches[0];
    }
    if (matches.size() > 1) {
        ambiguous(key, matches);
    }
    const std::vector<const DeclaredControl*> caseBlind = catalogue.matching(key, true);
    if (caseBlind.size() == 1) {
        return *caseBlind[0];
    }
    if (caseBlind.size() > 1) {
        ambiguous(key, caseBlind);
    }
    for (const refhost::DeclaredGroup& group : catalogue.groups()) {
        if (lowerCase(key) == lowerCase(group.name)) {
            throw ControlError("\"" + key + "\" is a group of controls, not a control");
        }
    }
    std::string hint = didYouMean(key, controlSpellings(catalogue));
    if (hint.empty()) {
        hint = " (kelix-render --list-controls lists them)";
    }
    throw ControlError("unknown control \"" + key + "\"" + hint);
}

ControlValue parseControlValue(const DeclaredControl& control, const json& v,
                               const std::vector<std::string>& textLayerNames,
                               const std::string& where) {
    ControlValue out;
    switch (control.kind) {
    case ControlKind::FloatSlider:
        if (v.is_string() && !v.get<std::string>().empty() && v.get<std::string>().back() == '%') {
            // "50%": a percent slider's value as it is shown.
            const std::string text = v.get<std::string>();
            double number = 0;
            const char* last = text.data() + text.size() - 1;
            auto [end, ec] = std::from_chars(text.data(), last, number);
            if (!control.percent) {
                bad(where, control,
                    "is no percent control; it takes a number in " + rangeText(control));
            }
            if (ec != std::errc() || end != last) {
                bad(where, control, "takes a percentage in " + rangeText(control) + " %");
            }
            out.number = sliderValue(control, number, where);
            break;
        }
        if (!v.is_number()) {
            bad(where, control,
                "takes a number in " + rangeText(control) + (control.percent ? " (percent)" : ""));
        }
        out.number = sliderValue(control, v.get<double>(), where);
        break;
    case ControlKind::Popup:
        out.item = popupValue(control, v, where);
        break;
    case ControlKind::Checkbox:
        if (v.is_boolean()) {
            out.item = v.get<bool>() ? 1 : 0;
        } else if (v.is_number_integer() && (v.get<long long>() == 0 || v.get<long long>() == 1)) {
            out.item = static_cast<int>(v.get<long long>());
        } else {
            bad(where, control, "takes true or false");
        }
        break;
    case ControlKind::Angle:
        if (!v.is_number() || !std::isfinite(v.get<double>()) ||
            std::fabs(v.get<double>()) > 32767.0) {
            bad(where, control, "takes an angle in degrees (-32767 to 32767)");
        }
        out.number = v.get<double>();
        break;
    case ControlKind::Point:
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number() ||
            std::fabs(v[0].get<double>()) > 32767.0 || std::fabs(v[1].get<double>()) > 32767.0) {
            bad(where, control, "takes [x, y] in layer pixels (each within -32767 to 32767)");
        }
        out.point = {v[0].get<double>(), v[1].get<double>()};
        break;
    case ControlKind::Color:
        out.color = colorValue(control, v, where);
        break;
    case ControlKind::Layer:
        if (v.is_null() || (v.is_string() && v.get<std::string>() == "none")) {
            out.item = 0;
            break;
        }
        if (v.is_string()) {
            auto it = std::find(textLayerNames.begin(), textLayerNames.end(), v.get<std::string>());
            if (it != textLayerNames.end()) {
                out.item = static_cast<int>(it - textLayerNames.begin()) + 1;
                break;
            }
        }
        bad(where, control, "takes the name of one of the scene's text layers, or null");
    }
    return out;
}

ControlValue parseControlText(const DeclaredControl& control, const std::string& text,
                              const std::vector<std::string>& textLayerNames,
                              const std::string& where) {
    // Written as JSON where that reads naturally; otherwise as the text itself.
    json value;
    switch (control.kind) {
    case ControlKind::Point:
    case ControlKind::Color:
        if (text.find(',') != std::string::npos) {
            value = json::parse("[" + text + "]", nullptr, false);
        } else {
            value = text;
        }
        break;
    case ControlKind::Checkbox:
        if (text == "on" || text == "true" || text == "1") {
            value = true;
        } else if (text == "off" || text == "false" || text == "0") {
            value = false;
        } else {
            value = text;
        }
        break;
    case ControlKind::Popup:
    case ControlKind::Layer:
        value = text;
        if (long long item = 0;
            control.kind == ControlKind::Popup && !text.empty() &&
            std::all_of(text.begin(), text.end(), ::isdigit) &&
            std::from_chars(text.data(), text.data() + text.size(), item).ec == std::errc()) {
            value = item; // an item number; one too long for any popup stays text
        }
        break;
    default:
        value = json::parse(text, nullptr, false);
        break;
    }
    if (value.is_discarded()) {
        value = text;
    }
    return parseControlValue(control, value, textLayerNames, where);
}

std::vector<std::string> describeControls(const ControlCatalogue& catalogue) {
    std::vector<std::string> lines;
    for (const DeclaredControl& control : catalogue.controls()) {
        std::ostringstream line;
        line << (control.groups.empty() ? "-" : joined(control.groups, "/")) << "\t" << control.name
             << "\t" << control.id << "\t" << kindName(control.kind) << "\t";
        switch (control.kind) {
        case ControlKind::FloatSlider:
            line << rangeText(control) << (control.percent ? " %" : "") << "\t"
                 << formatNumber(control.defaultValue);
            break;
        case ControlKind::Popup: {
            const auto& items = control.items;
            if (items.size() > 6) {
                line << items.size() << " items (--list-presets)";
            } else {
                line << joined(items, "|");
            }
            line << "\t" << items.at(static_cast<std::size_t>(control.defaultValue) - 1);
            break;
        }
        case ControlKind::Checkbox:
            line << "on|off\t" << (control.defaultValue != 0 ? "on" : "off");
            break;
        case ControlKind::Angle:
            line << "degrees\t" << formatNumber(control.defaultValue);
            break;
        case ControlKind::Point:
            line << "layer pixels\t" << formatNumber(control.defaultX) << "% "
                 << formatNumber(control.defaultY) << "% of the layer";
            break;
        case ControlKind::Color: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", control.defaultColor.red,
                          control.defaultColor.green, control.defaultColor.blue);
            line << "#RRGGBB\t" << hex;
            break;
        }
        case ControlKind::Layer:
            line << "a text layer\tnone";
            break;
        }
        lines.push_back(line.str());
    }
    return lines;
}

const DeclaredControl* presetControl(const ControlCatalogue& catalogue) {
    for (const DeclaredControl& control : catalogue.controls()) {
        if (control.kind == ControlKind::Popup && control.groups.empty() &&
            control.name == "Preset") {
            return &control;
        }
    }
    return nullptr;
}

std::vector<std::string> presetNames(const ControlCatalogue& catalogue) {
    const DeclaredControl* preset = presetControl(catalogue);
    if (preset == nullptr || preset->items.empty()) {
        return {};
    }
    return {preset->items.begin() + 1, preset->items.end()};
}

int presetItem(const ControlCatalogue& catalogue, const std::string& name) {
    const std::vector<std::string> names = presetNames(catalogue);
    if (const int i = findName(names, name); i >= 0) {
        return i + 2; // item 1 is "Select"
    }
    std::string hint = didYouMean(name, names);
    if (hint.empty()) {
        hint = " (kelix-render --list-presets lists them)";
    }
    throw ControlError("unknown preset \"" + name + "\"" + hint);
}

} // namespace kelix::cli
