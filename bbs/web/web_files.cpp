/*
 * Loads the browser page's files into a map keyed by bare file name and answers request targets
 * from it. load() fills the table and hands it out as const, so a pointer from find() stays good
 * while that WebFiles lives. defaultdir() only works out a folder path and does not check that it
 * exists.
 */
#include "bbs/web/web_files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bbs {

namespace {

// What the page needs to work at all; the fonts are optional (the page then
// falls back to the caller's own monospace fonts).
constexpr const char* kRequired[] = {"index.html", "orvane.mjs", "orvane.css", "xterm.mjs", "xterm.css", "addon-fit.mjs"};
constexpr std::uintmax_t kFileBound = 8 * 1024 * 1024;

std::string contenttype(const std::filesystem::path& p)
{
    const std::string ext = p.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".mjs" || ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".ttf") return "font/ttf";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

std::shared_ptr<const WebFiles> WebFiles::load(const std::filesystem::path& dir)
{
    auto files = std::make_shared<WebFiles>();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        if (entry.file_size() > kFileBound) throw std::runtime_error("web page file too large: " + entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        // An empty file sets failbit on body, not on in, so it loads as an empty body; a file that
        // could not be opened fails here.
        if (!in) throw std::runtime_error("cannot read " + entry.path().string());
        files->files_[entry.path().filename().string()] = WebFile{contenttype(entry.path()), std::move(body).str()};
    }
    // A folder that cannot be opened gives an end iterator, so the loop is skipped and the reason
    // in ec surfaces here.
    if (ec) throw std::runtime_error("the web page's folder " + dir.string() + ": " + ec.message());
    for (const char* name : kRequired)
        if (!files->files_.count(name))
            throw std::runtime_error("the web page's folder " + dir.string() + " has no " + name + " (is the build complete?)");
    return files;
}

// A program at /opt/x/bin/prog gives /opt/x/share/orvane/web; when the link cannot be read, the
// working folder stands in for bin.
std::filesystem::path WebFiles::defaultdir()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path bin = ec ? std::filesystem::current_path() : self.parent_path();
    return bin.parent_path() / "share" / "orvane" / "web";
}

const WebFile* WebFiles::find(std::string_view target) const
{
    // Cut before the test for "/", so "/?a=1" still gives the page and "/orvane.css?v=2" looks up
    // "orvane.css".
    auto query = target.find_first_of("?#");
    if (query != std::string_view::npos) target = target.substr(0, query);
    if (target == "/") target = "/index.html";
    if (!target.starts_with('/')) return nullptr;
    auto it = files_.find(target.substr(1));
    return it == files_.end() ? nullptr : &it->second;
}

}  // namespace bbs
