#include "data/drivers/psqlodbc_settings.h"

#include "data/connect/param_list.h"
#include "data/core/text.h"
#include "data/drivers/psqlodbc.h"
#include "data/engine/native/libpq_api.h"
#include "data/engine/odbc/connection_string_syntax.h"
#include "data/engine/odbc/installer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace ax1::drivers::psqlodbc {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FreeConninfo {
    const native::LibpqApi* pq = nullptr;
    void operator()(PQconninfoOption* o) const noexcept { pq->PQconninfoFree(o); }
};

// The pairs of a connection string as psqlODBC reads them: a value runs to the next ";" unless
// it starts with "{", then to a "}" followed by ";" or the end ("}}" inside). Braces are kept.
Pairs psqlPairs(const std::string& cs) {
    Pairs out;
    size_t at = 0;
    while (at < cs.size()) {
        const size_t eq = cs.find('=', at);
        const size_t semi = cs.find(';', at);
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            if (semi == std::string::npos) break;
            at = semi + 1;
            continue;
        }
        const std::string key = cs.substr(at, eq - at);
        size_t end = eq + 1;
        if (end < cs.size() && cs[end] == '{') {
            end = odbc::readBraced(cs, end).end;
        } else {
            end = std::min(cs.find(';', end), cs.size());
        }
        out.emplace_back(key, cs.substr(eq + 1, end - eq - 1));
        at = end + 1;
    }
    return out;
}

// psqlODBC's decode(): "+" a blank, "%XX" a byte; a decoded NUL ends the text.
std::string percentDecoded(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '+') {
            out += ' ';
        } else if (in[i] == '%') {
            const char hi = i + 1 < in.size() ? in[i + 1] : '\0';
            const char lo = i + 2 < in.size() ? in[i + 2] : '\0';
            out += static_cast<char>(hexDigitAsRead(hi) * 16 + hexDigitAsRead(lo));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out.substr(0, out.find('\0'));
}

// psqlODBC's decode_or_remove_braces(): a braced value loses its braces ("}}" a "}"), any other
// is percent-decoded. std::nullopt for an empty result of decoding (the driver's "not set").
std::optional<std::string> unbracedOrDecoded(const std::string& v) {
    if (v.size() >= 2 && v.front() == '{' && v.back() == '}') return odbc::readBraced(v, 0).value;
    if (v.empty()) return std::nullopt;
    return percentDecoded(v);
}

int atoiOf(const std::string& v) {
    return std::atoi(v.c_str());
}

// What psqlODBC holds of a connection after reading its defaults, the driver's section of
// odbcinst.ini, the data source and the connection string, in that order.
struct PsqlConnInfo {
    std::string server, port, database, username, sslmode = "disable";
    std::optional<std::string> password;
    std::string connSettings, pqopt;
    int keepaliveIdle = 0, keepaliveInterval = 0;
    int boolsAsChar = 1, textAsLongVarchar = 1, maxVarchar = 255, maxLongVarchar = 8190;
    int unknownSizes = 0, parse = 0;
    int lfConversion = 0, trueIsMinus1 = 0, int8As = 0, numericAs = -101, byteaAsLvb = 1;
    int showOidColumn = 0, rowVersioning = 0;
    bool extraOptions = false;
    std::string translationDll;

    // The options of the driver's "global" set (odbcinst.ini, then the data source by the same
    // names). False for a name that is none of them.
    bool setGlobal(const std::string& key, const std::string& v) {
        if (sameText(key, "UnknownSizes"))
            unknownSizes = atoiOf(v);
        else if (sameText(key, "Parse"))
            parse = atoiOf(v);
        else if (sameText(key, "MaxVarcharSize"))
            maxVarchar = atoiOf(v);
        else if (sameText(key, "MaxLongVarcharSize"))
            maxLongVarchar = atoiOf(v);
        else if (sameText(key, "TextAsLongVarchar"))
            textAsLongVarchar = atoiOf(v);
        else if (sameText(key, "BoolsAsChar"))
            boolsAsChar = atoiOf(v);
        else
            return false;
        return true;
    }

    // A pair of the connection string (copyConnAttributes): long names and their abbreviations.
    void setFromString(const std::string& key, const std::string& v) {
        auto is = [&](const char* a, const char* b = nullptr) {
            return sameText(key, a) || (b != nullptr && sameText(key, b));
        };
        if (is("Database", "DX"))
            database = v;
        else if (is("Servername", "Server"))
            server = v;
        else if (is("Username", "UID"))
            username = v;
        else if (is("Password", "PWD"))
            password = unbracedOrDecoded(v);
        else if (is("Port"))
            port = v;
        else if (is("ConnSettings", "A6"))
            connSettings = unbracedOrDecoded(v).value_or("");
        else if (is("pqopt", "D5"))
            pqopt = unbracedOrDecoded(v).value_or("");
        else if (is("ShowOidColumn", "A3"))
            showOidColumn = atoiOf(v);
        else if (is("RowVersioning", "A4"))
            rowVersioning = atoiOf(v);
        else if (is("LFConversion", "C5"))
            lfConversion = atoiOf(v);
        else if (is("TrueIsMinus1", "C6"))
            trueIsMinus1 = atoiOf(v);
        else if (is("BI"))
            int8As = atoiOf(v);
        else if (is("NumericAs", "D6"))
            numericAs = atoiOf(v);
        else if (is("ByteaAsLongVarBinary", "C7"))
            byteaAsLvb = atoiOf(v);
        else if (is("KeepaliveTime", "D1"))
            keepaliveIdle = atoiOf(v);
        else if (is("KeepaliveInterval", "D2"))
            keepaliveInterval = atoiOf(v);
        else if (is("SSLmode", "CA"))
            sslmode = sslmodeOfString(v);
        else if (is("CX", "AB"))
            extraOptions = true;
        else if (is("UnknownSizes", "A9"))
            unknownSizes = atoiOf(v);
        else if (is("Parse", "C0"))
            parse = atoiOf(v);
        else if (is("MaxVarcharSize", "B0"))
            maxVarchar = atoiOf(v);
        else if (is("MaxLongVarcharSize", "B1"))
            maxLongVarchar = atoiOf(v);
        else if (is("TextAsLongVarchar", "B7"))
            textAsLongVarchar = atoiOf(v);
        else if (is("BoolsAsChar", "B9"))
            boolsAsChar = atoiOf(v);
    }

    // The connection string's sslmode: named by its first letter.
    static std::string sslmodeOfString(const std::string& v) {
        switch (v.empty() ? '\0' : v[0]) {
        case 'a':
            return "allow";
        case 'p':
            return "prefer";
        case 'r':
            return "require";
        case 'v':
            if (v.size() > 1 && v[1] == 'f') return "verify-full";
            if (v.size() > 1 && v[1] == 'c') return "verify-ca";
            return v;
        default:
            return "disable";
        }
    }

    // The data source's entries as getDSNinfo reads them: long names only (NumericAs by its
    // abbreviation), the password and the settings percent-decoded where the driver does.
    void setFromDataSource(const std::vector<Param>& ds) {
        auto entry = [&](const char* key) -> const std::string* {
            const Param* p = findParam(ds, key);
            return p != nullptr ? &p->second : nullptr;
        };
        auto text = [&](const char* key, std::string& out) {
            if (const std::string* v = entry(key); v && !v->empty()) out = *v;
        };
        auto number = [&](const char* key, int& out) {
            if (const std::string* v = entry(key); v && !v->empty()) out = atoiOf(*v);
        };
        text("Servername", server);
        text("Database", database);
        text("Username", username);
        if (const std::string* v = entry("Password"); v && !v->empty()) {
            const std::string decoded = percentDecoded(*v);
            if (!decoded.empty()) password = decoded;
        }
        text("Port", port);
        number("ShowOidColumn", showOidColumn);
        number("RowVersioning", rowVersioning);
        if (const std::string* v = entry("ConnSettings")) connSettings = dsnConnSettings(*v);
        if (const std::string* v = entry("pqopt")) pqopt = *v;
        text("TranslationDLL", translationDll);
        number("LFConversion", lfConversion);
        number("TrueIsMinus1", trueIsMinus1);
        number("BI", int8As);
        number("D6", numericAs);
        number("ByteaAsLongVarBinary", byteaAsLvb);
        if (const std::string* v = entry("KeepaliveTime"); v && !v->empty())
            keepaliveIdle = atoiOf(*v) == 0 ? -1 : atoiOf(*v);
        if (const std::string* v = entry("KeepaliveInterval"); v && !v->empty())
            keepaliveInterval = atoiOf(*v) == 0 ? -1 : atoiOf(*v);
        text("SSLmode", sslmode);
        if (const std::string* v = entry("AB"); v && !v->empty()) extraOptions = true;
        for (const auto& [key, value] : ds)
            if (!value.empty()) setGlobal(key, value);
    }

    // A data source's ConnSettings: percent-encoded unless it holds more than two words.
    static std::string dsnConnSettings(const std::string& v) {
        int words = 0;
        bool blank = true;
        for (const char c : v) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                blank = true;
            } else {
                if (blank && words++ > 1) return v;
                blank = false;
            }
        }
        return percentDecoded(v);
    }
};

// The libpq keywords and values of a psqlODBC "pqopt" setting, in its order; std::nullopt when
// libpq cannot parse it (the driver then refuses to connect), or when libpq cannot be loaded (the
// native read then has no library to read with: the driver reads). Without a pqopt, as most data
// sources are, libpq is not needed here, and the window's thread does not wait for its load.
std::optional<Pairs> parsePqopt(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    if (text.empty()) return out;
    const native::LibpqApi* pq = native::libpqApi();
    if (pq == nullptr) return std::nullopt;
    char* why = nullptr;
    const std::unique_ptr<PQconninfoOption, FreeConninfo> options(
        pq->PQconninfoParse(text.c_str(), &why), FreeConninfo{pq});
    if (why != nullptr) pq->PQfreemem(why);
    if (!options) return std::nullopt;
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o)
        if (o->val != nullptr) out.emplace_back(o->keyword, o->val);
    return out;
}

} // namespace

std::optional<native::Settings> nativeSettingsOf(const std::string& cs,
                                                 const std::vector<Param>& dataSource) {
    PsqlConnInfo ci;
    const Param* driver = findParam(dataSource, "Driver");
    if (driver != nullptr && !driver->second.empty()) {
        for (const char* key : {"UnknownSizes", "Parse", "MaxVarcharSize", "MaxLongVarcharSize",
                                "TextAsLongVarchar", "BoolsAsChar"})
            if (const auto v = odbc::profileString(driver->second, key, "odbcinst.ini");
                v && !v->empty())
                ci.setGlobal(key, *v);
    }
    ci.setFromDataSource(dataSource);
    for (const auto& [key, value] : psqlPairs(cs))
        ci.setFromString(key, value);

    // Settings whose effect is not reproduced here: the driver's own parse of the statement
    // (column facts from the catalog), sizes from the longest value read, the OID and row
    // version columns it may add, its extra option bits, a translation library.
    if (ci.parse != 0 || ci.unknownSizes != 0 || ci.showOidColumn != 0 || ci.rowVersioning != 0 ||
        ci.extraOptions || !ci.translationDll.empty())
        return std::nullopt;

    native::Settings s;
    s.engine = native::Engine::PostgreSQL;
    native::PostgresSettings& pg = s.postgres;
    // The keywords in the order psqlODBC passes them to PQconnectdbParams.
    Pairs& o = pg.libpq;
    if (!ci.server.empty()) o.emplace_back("host", ci.server);
    if (!ci.port.empty()) o.emplace_back("port", ci.port);
    if (!ci.database.empty()) o.emplace_back("dbname", ci.database);
    if (!ci.username.empty()) o.emplace_back("user", ci.username);
    if (!ci.sslmode.empty()) {
        std::string mode = ci.sslmode;
        if (mode[0] == 'v' && mode.size() > 1 && (mode[1] == 'f' || mode[1] == 'c'))
            mode = mode[1] == 'f' ? "verify-full" : "verify-ca";
        o.emplace_back("sslmode", mode);
    }
    if (ci.password) o.emplace_back("password", *ci.password);
    if (const unsigned login = profile().loginTimeout(dataSource); login > 0)
        o.emplace_back("connect_timeout", std::to_string(login));
    if (ci.keepaliveIdle > 0) o.emplace_back("keepalives_idle", std::to_string(ci.keepaliveIdle));
    if (ci.keepaliveInterval > 0)
        o.emplace_back("keepalives_interval", std::to_string(ci.keepaliveInterval));
    const auto pqopt = parsePqopt(ci.pqopt);
    if (!pqopt) return std::nullopt;
    for (const auto& option : *pqopt) {
        const auto same = std::find_if(
            o.begin(), o.end(), [&](const auto& kv) { return sameText(kv.first, option.first); });
        if (same == o.end())
            o.emplace_back(option);
        else if (same->second != option.second)
            return std::nullopt; // the driver refuses a pqopt that contradicts its own option
    }
    pg.connSettings = ci.connSettings;
    pg.boolsAsChar = ci.boolsAsChar != 0;
    pg.textAsLongVarchar = ci.textAsLongVarchar != 0;
    pg.lfConversion = ci.lfConversion != 0;
    pg.trueIsMinus1 = ci.trueIsMinus1 != 0;
    pg.byteaAsLongVarBinary = ci.byteaAsLvb != 0;
    pg.maxVarcharSize = ci.maxVarchar;
    pg.maxLongVarcharSize = ci.maxLongVarchar;
    pg.int8As = ci.int8As;
    pg.numericAs = ci.numericAs;
    return s;
}

} // namespace ax1::drivers::psqlodbc
