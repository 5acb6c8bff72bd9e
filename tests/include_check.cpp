// The include check: reads the include lines of every source and header of the
// tree and reports each include that crosses from one folder into another
// folder's internals (a header not under that folder's api/).
//
// Usage: include_check SOURCE_DIR [--list | --unused]
//   Without --list: prints the report and fails (exit 1) when a cross-folder
//   include of an internal header is not among the allowed exceptions of
//   tests/include_allow.txt. Allowed exceptions no longer seen are reported, not
//   failed, so a branch that removes a reach-through passes before the list is
//   trimmed.
//   With --list: prints the exceptions of today's tree in the list's format
//   ("<including folder> <included header, from the source root>"), to refresh
//   the list.
//   With --unused: prints each name a contract declares (function, global,
//   constant, type; found from the header's lines, so an approximation) that no
//   file outside its folder and the folder's tests mentions, and that no other
//   line of the folder's contract needs (a type of a signature, a size):
//   candidates to move back into the folder's internals.
//
// Folders: each product folder (platform, quorlet, each vurn_public and
// app_public module, each app/ subsystem and app/main) owns the headers in it and
// in its api/. tests/<folder>/... are that folder's tests and may include its
// internals; tools, sim, bench, tests/fuzz and tests/support are folders of their
// own, and every test may use tests/support, the tests' kit. The include line is
// resolved as the compiler does: beside the including file first, then in the
// folders of the include path.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kProduct = {
    "platform",          "quorlet",          "vurn_public/rt_lite",  "vurn_public/vurn_bsp",
    "vurn_public/bsp_share", "app/board",    "app/frame",            "app/protect",
    "app/telecontrol",   "app/records",      "app/hmi",              "app/main",
    "app_public/xdljd",  "app_public/get_keyword", "app_public/gps", "app_public/sys_api",
};
const std::vector<std::string> kOthers = {"tools", "sim", "bench", "tests/fuzz", "tests/support"};

bool starts_with_dir(const std::string& path, const std::string& dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// The folder a file (path from the source root) belongs to; "" for none.
std::string folder_of(const std::string& rel)
{
    for (const auto& d : kOthers)
        if (starts_with_dir(rel, d)) return d;
    for (const auto& d : kProduct)
        if (starts_with_dir(rel, d)) return d;
    if (starts_with_dir(rel, "tests")) {
        const std::string sub = rel.substr(6);
        for (const auto& d : kProduct)
            if (starts_with_dir(sub, d)) return d;
        for (const char* d : {"sim", "tools", "bench"})
            if (starts_with_dir(sub, d)) return d;
        return "tests";
    }
    return "";
}

bool is_contract(const std::string& rel, const std::string& folder)
{
    return starts_with_dir(rel, folder + "/api");
}

bool is_source(const fs::path& p)
{
    const auto e = p.extension().string();
    return e == ".cpp" || e == ".h" || e == ".hpp" || e == ".cc";
}

std::vector<std::string> quoted_includes(const fs::path& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] != '#') continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
        const std::size_t a = line.find('"', i + 7);
        if (a == std::string::npos) continue;
        const std::size_t b = line.find('"', a + 1);
        if (b == std::string::npos) continue;
        out.push_back(line.substr(a + 1, b - a - 1));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: include_check SOURCE_DIR [--list]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const bool list = argc > 2 && std::string(argv[2]) == "--list";
    const bool unused = argc > 2 && std::string(argv[2]) == "--unused";

    // Every file of the tree by its path from the root, and the include path
    // the build gives (each product folder and its api/).
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == ".git" || name == "build" || name == "run" || name == "corpus")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && is_source(it->path()))
            files.push_back(fs::relative(it->path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> search;
    for (const auto& d : kProduct) {
        search.push_back(d + "/api");
        search.push_back(d);
    }
    search.push_back("tests/support");
    search.push_back("tests/fuzz");
    search.push_back("sim/api");
    search.push_back("sim");

    auto resolve = [&](const std::string& from, const std::string& inc) -> std::string {
        const fs::path beside = fs::path(from).parent_path() / inc;
        if (fs::exists(root / beside)) return beside.lexically_normal().generic_string();
        for (const auto& d : search)
            if (fs::exists(root / d / inc)) return (fs::path(d) / inc).lexically_normal().generic_string();
        return "";
    };

    // (including folder, included header) -> including files.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> reach;
    // (including folder, owner folder) -> include lines, contracts or not.
    std::map<std::pair<std::string, std::string>, int> pairs;
    for (const auto& f : files) {
        const std::string from = folder_of(f);
        if (from.empty()) continue;
        for (const auto& inc : quoted_includes(root / f)) {
            const std::string h = resolve(f, inc);
            if (h.empty()) continue;
            const std::string owner = folder_of(h);
            if (owner.empty() || owner == from) continue;
            // The tests' own kit (fixtures, captures, fakes) serves every test.
            if (owner == "tests/support" && starts_with_dir(f, "tests")) continue;
            // The pairs are the product's own: a folder's tests do not count.
            if (std::find(kProduct.begin(), kProduct.end(), owner) != kProduct.end() &&
                std::find(kProduct.begin(), kProduct.end(), from) != kProduct.end() && !starts_with_dir(f, "tests"))
                ++pairs[{from, owner}];
            if (!is_contract(h, owner)) reach[{from, h}].push_back(f);
        }
    }

    if (unused) {
        // The identifiers each file mentions.
        std::map<std::string, std::set<std::string>> words;
        const std::regex ident("[A-Za-z_][A-Za-z_0-9]*");
        for (const auto& f : files) {
            std::ifstream in(root / f);
            std::stringstream ss;
            ss << in.rdbuf();
            const std::string text = ss.str();
            auto& w = words[f];
            for (auto it = std::sregex_iterator(text.begin(), text.end(), ident); it != std::sregex_iterator(); ++it)
                w.insert(it->str());
        }
        // Names a contract line declares: a function or global at the start of a
        // line, a constant, a type.
        const std::regex decl(
            "^(?:extern\\s+|constexpr\\s+|inline\\s+|static\\s+|const\\s+)*[A-Za-z_][A-Za-z_0-9:<>,\\s\\*&]*?\\b"
            "([A-Za-z_][A-Za-z_0-9]*)\\s*(?:\\(|\\[|=|;)");
        const std::regex type("^(?:struct|enum(?:\\s+class)?|union|typedef[^;]*?)\\s+([A-Za-z_][A-Za-z_0-9]*)");
        // How often each folder's contract headers mention a name outside
        // comments: a name that some other line of the contract mentions (a
        // type in a signature, a size of an array) is needed by the contract
        // itself and stays.
        std::map<std::string, std::map<std::string, int>> in_contract;
        auto code_of = [](const std::string& line) {
            const std::size_t c = line.find("//");
            std::string code = c == std::string::npos ? line : line.substr(0, c);
            const std::size_t i = code.find_first_not_of(" \t");
            if (i != std::string::npos && (code.compare(i, 2, "/*") == 0 || code[i] == '*')) return std::string();
            return code;
        };
        auto mentions = [&](const std::string& code) {
            std::map<std::string, int> m;
            for (auto it = std::sregex_iterator(code.begin(), code.end(), ident); it != std::sregex_iterator(); ++it)
                ++m[it->str()];
            return m;
        };
        for (const auto& f : files) {
            const std::string owner = folder_of(f);
            if (owner.empty() || !is_contract(f, owner)) continue;
            std::ifstream in(root / f);
            std::string line;
            while (std::getline(in, line))
                for (const auto& [w, k] : mentions(code_of(line))) in_contract[owner][w] += k;
        }
        int n = 0, kept = 0;
        for (const auto& f : files) {
            const std::string owner = folder_of(f);
            if (owner.empty() || !is_contract(f, owner)) continue;
            std::ifstream in(root / f);
            std::string line;
            while (std::getline(in, line)) {
                std::smatch m;
                std::string name;
                if (line.empty() || line[0] == ' ' || line[0] == '#' || line[0] == '/' || line[0] == '}') continue;
                if (std::regex_search(line, m, type)) name = m[1];
                else if (std::regex_search(line, m, decl)) name = m[1];
                if (name.empty() || name == "operator") continue;
                bool used = false;
                for (const auto& [g, w] : words) {
                    if (folder_of(g) == owner) continue;
                    if (w.count(name)) { used = true; break; }
                }
                if (used) continue;
                const auto here = mentions(code_of(line));
                const auto h = here.find(name);
                if (in_contract[owner][name] > (h == here.end() ? 0 : h->second)) {
                    ++kept;
                    continue;
                }
                std::printf("%s: %s is not used outside %s\n", f.c_str(), name.c_str(), owner.c_str());
                ++n;
            }
        }
        std::printf("%d declared names of contracts are not used outside their folder\n", n);
        std::printf("%d more are needed by other lines of their contract (types of signatures, sizes)\n", kept);
        return 0;
    }
    if (list) {
        for (const auto& [k, v] : reach) std::printf("%s %s\n", k.first.c_str(), k.second.c_str());
        return 0;
    }

    std::set<std::pair<std::string, std::string>> allowed;
    {
        std::ifstream in(root / "tests" / "include_allow.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            std::string a, b;
            if (ls >> a >> b) allowed.insert({a, b});
        }
    }

    int bad = 0, excepted = 0;
    for (const auto& [k, v] : reach) {
        if (allowed.count(k)) {
            excepted += static_cast<int>(v.size());
            continue;
        }
        for (const auto& f : v) {
            std::printf("internal header reached across folders: %s includes %s\n", f.c_str(), k.second.c_str());
            ++bad;
        }
    }
    for (const auto& k : allowed)
        if (!reach.count(k))
            std::printf("note: allowed exception no longer seen: %s %s\n", k.first.c_str(), k.second.c_str());

    // The product folders that include each other both ways, with the counts.
    int both = 0;
    for (const auto& [k, n] : pairs) {
        if (k.first >= k.second) continue;
        const auto back = pairs.find({k.second, k.first});
        if (back == pairs.end()) continue;
        std::printf("both ways: %s -> %s %d, %s -> %s %d\n", k.first.c_str(), k.second.c_str(), n,
                    k.second.c_str(), k.first.c_str(), back->second);
        ++both;
    }
    std::printf("%d pairs of product folders include each other both ways\n", both);
    std::printf("%d cross-folder includes of internal headers are allowed exceptions, %d are not\n", excepted, bad);
    return bad == 0 ? 0 : 1;
}
