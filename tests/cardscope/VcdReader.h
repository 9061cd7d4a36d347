// Reads a VCD file as an independent tool re-wrote it, and parses that into each signal's values
// over time: GTKWave's vcd2fst converts our file to its own format and fst2vcd writes it back;
// sigrok-cli (the library under PulseView) imports it and writes its own VCD of what it took. A
// file that the tool cannot read fails the conversion.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testvcd {

struct Change {
    int64_t time;
    std::string value; // "0", "1", "x", "b0101...", "r1.5"
};

struct Var {
    std::string type;
    int width = 0;
    std::vector<Change> changes;
};

struct Dump {
    std::string timescale;
    std::map<std::string, Var> vars; // by dotted path: "board0.dac0.code"
};

// Parses VCD text; nullopt when it is not VCD.
inline std::optional<Dump> Parse(const std::string &text)
{
    std::istringstream in(text);
    std::string token;
    Dump dump;
    std::vector<std::string> scopes;
    std::map<std::string, std::string> byId;
    int64_t time = 0;
    bool definitions = true;
    auto skipToEnd = [&in] {
        std::string t;
        std::string words;
        while (in >> t && t != "$end")
            words += (words.empty() ? "" : " ") + t;
        return words;
    };
    while (in >> token) {
        if (definitions) {
            if (token == "$scope") {
                std::string kind, name;
                in >> kind >> name;
                skipToEnd();
                scopes.push_back(name);
            } else if (token == "$upscope") {
                skipToEnd();
                if (!scopes.empty())
                    scopes.pop_back();
            } else if (token == "$var") {
                std::string type, id, name;
                int width = 0;
                in >> type >> width >> id >> name;
                skipToEnd();
                std::string path;
                for (const std::string &s : scopes)
                    path += s + ".";
                path += name;
                dump.vars[path] = {type, width, {}};
                byId[id] = path;
            } else if (token == "$timescale") {
                dump.timescale = skipToEnd();
            } else if (token == "$enddefinitions") {
                skipToEnd();
                definitions = false;
            } else if (token[0] == '$') {
                skipToEnd();
            } else {
                return std::nullopt;
            }
            continue;
        }
        if (token == "$dumpvars" || token == "$end" || token == "$dumpall" || token == "$dumpon" ||
            token == "$dumpoff")
            continue;
        if (token[0] == '#') {
            time = std::stoll(token.substr(1));
        } else if (token[0] == 'b' || token[0] == 'B' || token[0] == 'r' || token[0] == 'R') {
            std::string id;
            in >> id;
            if (byId.count(id))
                dump.vars[byId[id]].changes.push_back({time, token});
        } else {
            const std::string id = token.substr(1);
            if (byId.count(id))
                dump.vars[byId[id]].changes.push_back({time, token.substr(0, 1)});
        }
    }
    return dump;
}

// The signal's value at `time`: its last change at or before it ("" when none).
inline std::string ValueAt(const Var &signal, int64_t time)
{
    std::string value;
    for (const Change &c : signal.changes) {
        if (c.time > time)
            break;
        value = c.value;
    }
    return value;
}

// The file through GTKWave's converters: its VCD as GTKWave re-writes it, or the error.
struct Reread {
    std::optional<Dump> dump;
    std::string error;
};

inline Reread ThroughGtkwave(const QString &vcdPath)
{
    const QString toFst = QStandardPaths::findExecutable(QStringLiteral("vcd2fst"));
    const QString toVcd = QStandardPaths::findExecutable(QStringLiteral("fst2vcd"));
    if (toFst.isEmpty() || toVcd.isEmpty())
        return {std::nullopt, "vcd2fst and fst2vcd are missing: run make deps (Debian's gtkwave)"};
    QTemporaryDir dir;
    const QString fst = dir.filePath(QStringLiteral("trace.fst"));
    QProcess convert;
    convert.start(toFst, {vcdPath, fst});
    if (!convert.waitForFinished(60'000) || convert.exitCode() != 0)
        return {std::nullopt, "vcd2fst failed: " + convert.readAllStandardError().toStdString()};
    QProcess back;
    back.start(toVcd, {fst});
    if (!back.waitForFinished(60'000) || back.exitCode() != 0)
        return {std::nullopt, "fst2vcd failed: " + back.readAllStandardError().toStdString()};
    const std::string text = back.readAllStandardOutput().toStdString();
    auto dump = Parse(text);
    if (!dump)
        return {std::nullopt, "fst2vcd wrote no VCD"};
    return {dump, ""};
}

// The file through sigrok-cli's VCD importer and exporter: the signals it took, by name alone
// ("libsigrok.line0"), at the times of the file (its sample period is the file's unit).
inline Reread ThroughSigrok(const QString &vcdPath)
{
    const QString sigrok = QStandardPaths::findExecutable(QStringLiteral("sigrok-cli"));
    if (sigrok.isEmpty())
        return {std::nullopt, "sigrok-cli is missing: run make deps (Debian's sigrok-cli)"};
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("sigrok.vcd"));
    QProcess convert;
    convert.start(sigrok,
                  {QStringLiteral("-I"), QStringLiteral("vcd"), QStringLiteral("-i"), vcdPath,
                   QStringLiteral("-O"), QStringLiteral("vcd"), QStringLiteral("-o"), out});
    if (!convert.waitForFinished(60'000) || convert.exitCode() != 0)
        return {std::nullopt, "sigrok-cli failed: " + convert.readAllStandardError().toStdString()};
    std::ifstream in(out.toStdString());
    std::stringstream read;
    read << in.rdbuf();
    // sigrok-cli puts a "META samplerate" line of its own before the VCD.
    std::string text = read.str();
    text.erase(0, std::min(text.find('$'), text.size()));
    auto dump = Parse(text);
    if (!dump)
        return {std::nullopt, "sigrok-cli wrote no VCD"};
    return {dump, ""};
}

} // namespace testvcd
