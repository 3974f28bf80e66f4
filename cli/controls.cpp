#include "cli/controls.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace kelix::cli {
namespace {

using nlohmann::json;

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::vector<std::string> popupItems(const ParamRow& control) {
    if (control.popupItems == nullptr) {
        return {};
    }
    std::vector<std::string> items;
    std::string part;
    for (const char* c = control.popupItems;; ++c) {
        if (*c == '|' || *c == '\0') {
            items.push_back(part);
            part.clear();
            if (*c == '\0') {
                break;
            }
        } else {
            part.push_back(*c);
        }
    }
    return items;
}

std::string formatNumber(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string rangeText(const ParamRow& control) {
    return formatNumber(control.validMin) + " to " + formatNumber(control.validMax);
}

[[noreturn]] void bad(const std::string& where, const ParamRow& control, const std::string& what) {
    throw ControlError(where + ": \"" + paramPath(control) + "\" " + what);
}

bool isSettable(const ParamRow& control) {
    return control.kind != ParamKind::GroupStart && control.kind != ParamKind::GroupEnd;
}

double sliderValue(const ParamRow& control, double v, const std::string& where) {
    // Valid ranges are declared in single precision; compare there too.
    if (!std::isfinite(v) || static_cast<float>(v) < control.validMin ||
        static_cast<float>(v) > control.validMax) {
        bad(where, control, formatNumber(v) + " is outside the valid range " + rangeText(control));
    }
    return v;
}

int popupValue(const ParamRow& control, const json& v, const std::string& where) {
    const std::vector<std::string> items = popupItems(control);
    if (v.is_string()) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] == v.get<std::string>()) {
                return static_cast<int>(i) + 1;
            }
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
    bad(where, control,
        "takes one of its items (" + list + ") or an item number 1 to " +
            std::to_string(items.size()));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

ParamColor colorValue(const ParamRow& control, const json& v, const std::string& where) {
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

} // namespace

const ParamRow& resolveControl(const std::string& key) {
    std::string idText = key.rfind("id:", 0) == 0 ? key.substr(3) : key;
    int id = 0;
    auto [ptr, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (ec == std::errc() && ptr == idText.data() + idText.size() && !idText.empty()) {
        const ParamRow* control = findParamRow(id);
        if (control == nullptr || !isSettable(*control)) {
            throw ControlError("no control has the id " + idText);
        }
        return *control;
    }

    const std::vector<std::string> wanted = splitPath(key);
    std::vector<const ParamRow*> matches;
    for (const ParamRow& control : kParamTable) {
        if (!isSettable(control)) {
            continue;
        }
        const std::vector<std::string> path = splitPath(paramPath(control));
        if (wanted.size() <= path.size() &&
            std::equal(wanted.rbegin(), wanted.rend(), path.rbegin())) {
            matches.push_back(&control);
        }
    }
    if (matches.size() == 1) {
        return *matches[0];
    }
    if (matches.empty()) {
        for (const ParamRow& control : kParamTable) {
            if (control.kind == ParamKind::GroupStart && key == control.name) {
                throw ControlError("\"" + key + "\" is a group of controls, not a control");
            }
        }
        throw ControlError("unknown control \"" + key +
                           "\" (kelix-render --list-controls lists them)");
    }
    std::string list;
    for (const ParamRow* m : matches) {
        list += (list.empty() ? "\"" : ", \"") + paramPath(*m) + "\"";
    }
    throw ControlError("ambiguous control name \"" + key + "\": say which, as " + list);
}

ControlValue parseControlValue(const ParamRow& control, const json& v,
                               const std::vector<std::string>& textLayerNames,
                               const std::string& where) {
    ControlValue out;
    switch (control.kind) {
    case ParamKind::FloatSlider:
        if (!v.is_number()) {
            bad(where, control, "takes a number in " + rangeText(control));
        }
        out.number = sliderValue(control, v.get<double>(), where);
        break;
    case ParamKind::Popup:
        out.item = popupValue(control, v, where);
        break;
    case ParamKind::Checkbox:
        if (v.is_boolean()) {
            out.item = v.get<bool>() ? 1 : 0;
        } else if (v.is_number_integer() && (v.get<long long>() == 0 || v.get<long long>() == 1)) {
            out.item = static_cast<int>(v.get<long long>());
        } else {
            bad(where, control, "takes true or false");
        }
        break;
    case ParamKind::Angle:
        if (!v.is_number() || !std::isfinite(v.get<double>()) ||
            std::fabs(v.get<double>()) > 32767.0) {
            bad(where, control, "takes an angle in degrees (-32767 to 32767)");
        }
        out.number = v.get<double>();
        break;
    case ParamKind::Point:
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number() ||
            std::fabs(v[0].get<double>()) > 32767.0 || std::fabs(v[1].get<double>()) > 32767.0) {
            bad(where, control, "takes [x, y] in layer pixels (each within -32767 to 32767)");
        }
        out.point = {v[0].get<double>(), v[1].get<double>()};
        break;
    case ParamKind::Color:
        out.color = colorValue(control, v, where);
        break;
    case ParamKind::Layer:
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
    case ParamKind::GroupStart:
    case ParamKind::GroupEnd:
        bad(where, control, "is a group, not a control");
    }
    return out;
}

ControlValue parseControlText(const ParamRow& control, const std::string& text,
                              const std::vector<std::string>& textLayerNames,
                              const std::string& where) {
    // Written as JSON where that reads naturally; otherwise as the text itself.
    json value;
    switch (control.kind) {
    case ParamKind::Point:
    case ParamKind::Color:
        if (text.find(',') != std::string::npos) {
            value = json::parse("[" + text + "]", nullptr, false);
        } else {
            value = text;
        }
        break;
    case ParamKind::Checkbox:
        if (text == "on" || text == "true" || text == "1") {
            value = true;
        } else if (text == "off" || text == "false" || text == "0") {
            value = false;
        } else {
            value = text;
        }
        break;
    case ParamKind::Popup:
    case ParamKind::Layer:
        value = text;
        if (!text.empty() && std::all_of(text.begin(), text.end(), ::isdigit) &&
            control.kind == ParamKind::Popup) {
            value = std::stoll(text);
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

std::vector<std::string> describeControls() {
    std::vector<std::string> lines;
    for (const ParamRow& control : kParamTable) {
        if (!isSettable(control)) {
            continue;
        }
        std::ostringstream line;
        line << (control.groupPath[0] ? control.groupPath : "-") << "\t" << control.name << "\t" << control.id
             << "\t" << paramKindName(control.kind) << "\t";
        switch (control.kind) {
        case ParamKind::FloatSlider:
            line << rangeText(control) << (control.percent ? " %" : "") << "\t"
                 << formatNumber(control.defaultValue);
            break;
        case ParamKind::Popup: {
            const auto items = popupItems(control);
            if (items.size() > 6) {
                line << items.size() << " items (--list-presets)";
            } else {
                line << control.popupItems;
            }
            line << "\t" << items.at(static_cast<std::size_t>(control.defaultValue) - 1);
            break;
        }
        case ParamKind::Checkbox:
            line << "on|off\t" << (control.defaultValue != 0 ? "on" : "off");
            break;
        case ParamKind::Angle:
            line << "degrees\t" << formatNumber(control.defaultValue);
            break;
        case ParamKind::Point:
            line << "layer pixels\t" << formatNumber(control.defaultX) << "% "
                 << formatNumber(control.defaultY) << "% of the layer";
            break;
        case ParamKind::Color: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", control.defaultColor.red,
                          control.defaultColor.green, control.defaultColor.blue);
            line << "#RRGGBB\t" << hex;
            break;
        }
        case ParamKind::Layer:
            line << "a text layer\tnone";
            break;
        default:
            break;
        }
        lines.push_back(line.str());
    }
    return lines;
}

} // namespace kelix::cli
