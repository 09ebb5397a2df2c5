/*
 * Maps the controller's setState calls to the text the page would show, so that the console
 * checker can print them. Two code tables give the status-line texts and the category-1 row
 * labels. DescribePageCall dispatches on the first argument as a category and the second as an
 * item: category 0 carries progress, status and verdict, 1 the check rows, 2 the component rows,
 * and every other category goes to the USB-key texts. PageCallJson writes the raw call as a JSON
 * object and adds the described text when there is one. Throughout, an empty string means the page
 * shows nothing.
 */
#include "app/console/state_text.h"

#include "app/check_operations.h"
#include "config/check_items.h"

#include <cstdio>

namespace wayfarer {

namespace {

struct CodeText {
    int32_t code;
    const char* text;
};

// Searched linearly, so the order of entries does not matter; a code with no entry yields an empty
// text.
constexpr CodeText kStatusTexts[] = {
    {1, "安装完毕"},
    {2, "正在下载"},
    {3, "正在安装"},
    {4, "正在获取配置"},
    {1002, "正在检测注册表"},
    {1003, "正在检测Host文件"},
    {1004, "正在检测根证书"},
    {1005, "正在检测网络连接"},
    {1006, "正在检测DNS设置"},
    {1007, "正在检测网银服务"},
    {1013, "正在检测网络代理设置"},
    {1009, "正在检测主页设置"},
    {1010, "正在检测安全级别设置"},
    {1011, "正在检测可信站点"},
    {1014, "正在检测Edge IE模式"},
    {1999, "检测完毕"},
    {2002, "正在修复注册表"},
    {2003, "正在修复Host文件"},
    {2004, "正在修复根证书"},
    {2005, "正在修复网络连接"},
    {2006, "正在修复DNS设置"},
    {2007, "正在修复网银服务"},
    {2009, "正在修复主页设置"},
    {2010, "正在修复安全级别设置"},
    {2011, "正在修复可信站点"},
    {2013, "正在修复网络代理设置"},
    {2014, "正在修复Edge IE模式"},
    {2999, "设置完毕"},
};

// The page has no row for item 9; the console still names it.
constexpr CodeText kCheckLabels[] = {
    {1, "操作系统版本"}, {2, "注册表"},    {3, "Host文件"},    {4, "CFCA根证书"},
    {5, "网络连接"},     {6, "DNS解析"},   {7, "网银服务"},    {8, "IE版本"},
    {9, "主页设置"},     {10, "IE安全级别"}, {11, "网银可信站点加入"}, {14, "Edge IE模式"},
};

// The array size comes from the array's type. The first entry with a matching code wins, and a
// code with no entry returns an empty string.
template <size_t N>
std::string Lookup(const CodeText (&table)[N], int32_t code) {
    for (const CodeText& entry : table) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return {};
}

// Only categories 800 to 803 have a brand, and 802 and 803 share one. Null tells UsbKeyText that
// the category has no rows.
const char* BrandOf(int32_t category) {
    switch (category) {
        case 800: return "华虹";
        case 801: return "天诚";
        case 802:
        case 803: return "飞天";
        default: return nullptr;
    }
}

// Text arguments pass through as written; numbers are printed in decimal.
std::string ArgText(const ScriptArg& arg) {
    return arg.isText ? arg.text : std::to_string(arg.number);
}

// Item 1 shortens the system description and item 8 prints the value as it is. The other known
// items turn a number into the page's words, with 0 meaning in order.
std::string CheckValueText(int32_t item, const ScriptArg& value) {
    switch (item) {
        case 1:
            return ShortSystemName(ArgText(value));
        case 8:
            return ArgText(value);
        case 6:
            // A DNS label stands for a passed check that matched that answer.
            if (value.isText) {
                // An empty label still reads as plain normal; a non-empty label is appended in
                // full-width parentheses.
                return value.text.empty() ? "正常" : "正常（" + value.text + "）";  // as the page shows it
            }
            return value.number == 0 ? "正常" : "不正常";
        case 14:
            // NotApplicable hides the row: the page shows nothing for it.
            if (value.isText) {
                return {};
            }
            // The number is cast to EdgeMode. Any mode other than the three named, including
            // values outside the enumeration, reads as "不正常".
            switch (static_cast<EdgeMode>(value.number)) {
                case EdgeMode::InOrder: return "正常";
                case EdgeMode::OrganisationList: return "未包含网银站点，请联系管理员";
                case EdgeMode::NotApplicable: return {};
                default: return "不正常";
            }
        case 3:
            // kHostsFileInUse gets its own wording before the generic zero test. A text value
            // hides the row.
            if (!value.isText && value.number == kHostsFileInUse) {
                return "不正常（文件被占用）";  // as the page shows it
            }
            return value.isText ? std::string() : value.number == 0 ? "正常" : "不正常";
        // A text value gives no row for these items.
        case 2: case 4: case 5: case 7: case 9: case 10: case 11:
            if (value.isText) {
                return {};
            }
            return value.number == 0 ? "正常" : "不正常";
        // Unknown items, among them 12 and 13, have no row.
        default:
            return {};
    }
}

// Empty for a category without a brand. Item 2 opens the key's line with its serial. For items 3,
// 4, 5 and 7, a number 0 picks the first word and any text argument picks the second. Item 5 reads
// 0 as "已修改过".
std::string UsbKeyText(int32_t category, int32_t item, const ScriptArg& value) {
    const char* brand = BrandOf(category);
    if (brand == nullptr) {
        return {};
    }
    const bool zero = !value.isText && value.number == 0;
    switch (item) {
        case 2: return std::string(" USBKey(") + brand + ")  序列号：" + ArgText(value) + " ;";
        case 3: return zero ? "完整" : "不完整";
        case 4: return zero ? "没有锁定" : "已被锁定";
        case 5: return zero ? "已修改过" : "默认密码";
        case 6: return ArgText(value) + "个";
        case 7: return zero ? "已经注册" : "没有注册";
        case 8: return "当前驱动版本：" + ArgText(value);
        default: return {};
    }
}

}  // namespace

std::string StatusText(int32_t code) { return Lookup(kStatusTexts, code); }

std::string CheckItemLabel(int32_t item) { return Lookup(kCheckLabels, item); }

std::string ComponentRowLabel(int32_t row) {
    switch (row) {
        case 1: return "密码安全控件";
        case 2: return "证书签名控件";
        case 3: return "USBKey控件";
        case 4: return "USBKey驱动";
        default: return {};
    }
}

// Rows outside 1 to 4 give an empty string. For rows 1 to 3, a set 0x40000000 bit shows "已被禁用"
// whatever the other bits are; row 4 ignores that bit. The whole value then picks the text. For
// example, 0x40000002 on row 4 matches no case and reads "未安装", while on row 2 it reads "已被禁用".
std::string ComponentText(int32_t row, int32_t value) {
    if (row < 1 || row > 4) {
        return {};
    }
    // The value is cast to unsigned so that the bit test also works on negative values.
    const auto bits = static_cast<uint32_t>(value);
    if (row <= 3 && (bits & 0x40000000u) != 0) {
        return "已被禁用";
    }
    switch (value) {
        case 0: return "已安装最新版本";
        case 2: return "已安装，但有更新版本";
        case 5: return "未安装";
        case 8: return "已被禁用";
        default: return "未安装";
    }
}

// Only 0 gets the in-order text; any non-zero verdict bits share the single failure text.
std::string VerdictText(int32_t verdict) {
    if (verdict == 0) {
        return "恭喜您，您的电脑已达到使用Lunmar网上银行的最优环境配置，可以放心使用！点击“登录”网上银行";
    }
    return "您的电脑未达到使用我行网银的要求，请点击“一键设置”修复。";
}

// The first name found as a substring wins, so the order of names matters. A description
// containing "Windows 8.1" returns "Windows 8". A description with no match is returned unchanged.
std::string ShortSystemName(const std::string& description) {
    static const char* const kNames[] = {
        "Windows 7",  "Windows Vista", "Windows Server 2008", "Windows Server 2003", "Windows XP",
        "Windows 2000", "Windows 8",   "Windows 10",          "Windows 11",
    };
    for (const char* name : kNames) {
        if (description.find(name) != std::string::npos) {
            return name;
        }
    }
    return description;
}


// Only setState calls with at least three arguments, the first two numeric, are described.
// clearState and shorter calls give an empty string.
std::string DescribePageCall(const std::string& function, const std::vector<ScriptArg>& args) {
    if (function != "setState" || args.size() < 3 || args[0].isText || args[1].isText) {
        return {};
    }
    const int32_t category = args[0].number;
    const int32_t item = args[1].number;
    const ScriptArg& value = args[2];
    // In category 0, item 0 is overall progress and item 1 is download progress; setState(0, 0,
    // 45) gives "进度 45%". Item 2 is a status code and item 3 the verdict bits. Text values give
    // nothing.
    if (category == 0) {
        if (value.isText) {
            return {};
        }
        switch (item) {
            case 0: return "进度 " + std::to_string(value.number) + "%";
            case 1: return "下载进度 " + std::to_string(value.number) + "%";
            case 2: return StatusText(value.number);
            case 3: return VerdictText(value.number);
            default: return {};
        }
    }
    if (category == 1) {
        const std::string text = CheckValueText(item, value);
        // When the value's text is empty, the whole row is hidden, label included.
        return text.empty() ? text : CheckItemLabel(item) + "：" + text;
    }
    if (category == 2) {
        const std::string label = ComponentRowLabel(item);
        if (label.empty() || value.isText) {
            return {};
        }
        return label + "：" + ComponentText(item, value.number);
    }
    // Every other category, negative ones included, goes to the USB-key texts, which are empty
    // unless the category has a brand.
    return UsbKeyText(category, item, value);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Compared as unsigned so that UTF-8 bytes, which are negative as char where char is
        // signed, are not taken for control characters.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    // The six characters of the escape plus the terminator fit in eight bytes.
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string PageCallJson(const std::string& function, const std::vector<ScriptArg>& args) {
    // Arguments keep their call order and numbers are written bare. The "text" member is left out
    // when the call has no description.
    std::string out = "{\"function\":" + JsonString(function) + ",\"args\":[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += args[i].isText ? JsonString(args[i].text) : std::to_string(args[i].number);
    }
    out += ']';
    const std::string text = DescribePageCall(function, args);
    if (!text.empty()) {
        out += ",\"text\":" + JsonString(text);
    }
    out += '}';
    return out;
}

}  // namespace wayfarer
