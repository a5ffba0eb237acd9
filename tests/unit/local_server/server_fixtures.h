// Books and requests for the local server's tests: ZIP archives written with libzip (hostile
// ones included), requests handed to a Router without a socket, and a Router served on a
// loopback port of its own in this process.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lexivore/local_server/router.h"

namespace lexivore::testing {

// One archive entry. The name goes to libzip as it stands, so a test can pick one that an unpacker
// has to refuse.
struct ZipMember {
    std::string name;
    std::string bytes;
    bool symlink = false;  // `bytes` is the link's target
    bool stored = false;   // not compressed
};

// Adds the members in the given order, replaces an archive already at `path`, and throws when
// libzip cannot open it, add an entry or write it out.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& member : members) {
        // libzip reads the data only in zip_close, so each member needs memory that lasts until
        // then. The final 1 in zip_source_buffer hands the copy to libzip, which releases it with
        // free, hence malloc. The extra byte keeps the size above zero for an empty member, since
        // malloc(0) may return null.
        void* copy = std::malloc(member.bytes.size() + 1);
        std::memcpy(copy, member.bytes.data(), member.bytes.size());
        zip_source_t* source = zip_source_buffer(archive, copy, member.bytes.size(), 1);
        const zip_int64_t index =
            zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add failed: " + member.name);
        if (member.stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
        // For a Unix entry the file mode sits in the upper 16 bits of the external attributes,
        // hence the shift. S_IFLNK in the mode makes an unpacker read the entry's data as a link
        // target.
        if (member.symlink) {
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    // The archive is written here and not while entries are added, so a full disk, for instance,
    // shows up only now.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

// A small EPUB 3 book of `chapters` chapters; `salt` changes its content (and so its uid).
inline void write_epub(const std::filesystem::path& path, int chapters = 2,
                       const std::string& salt = "") {
    // An EPUB wants `mimetype` as the first entry and uncompressed. container.xml then leads the
    // reader to the package document.
    std::vector<ZipMember> members{
        {"mimetype", "application/epub+zip", false, true},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
         "full-path=\"OEBPS/content.opf\" "
         "media-type=\"application/oebps-package+xml\"/></rootfiles>"
         "</container>"}};
    // Both strings grow in the loop and go into the package document after it: the manifest lists
    // the files, the spine gives the reading order by the same ids, such as c1 for c1.xhtml.
    std::string manifest, spine;
    for (int i = 1; i <= chapters; ++i) {
        const std::string id = "c" + std::to_string(i);
        manifest += "<item id=\"" + id + "\" href=\"" + id +
                    ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        // The text depends on the chapter and paragraph numbers alone; `salt` enters only the
        // package document.
        std::string body;
        for (int p = 0; p < 40; ++p)
            body += "<p>Chapter " + std::to_string(i) + " paragraph " + std::to_string(p) + ".</p>";
        members.push_back({"OEBPS/" + id + ".xhtml",
                           "<?xml version=\"1.0\" encoding=\"utf-8\"?><html "
                           "xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>Chapter " +
                               std::to_string(i) + "</title></head><body><h1 id=\"h" +
                               std::to_string(i) + "\">Chapter " + std::to_string(i) + "</h1>" +
                               body + "</body></html>"});
    }
    // The table of contents links chapter 1 only, whatever `chapters` is. Further chapters are
    // found through the spine.
    members.push_back(
        {"OEBPS/nav.xhtml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Nav</title></head><body>"
         "<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\">Chapter 1</a></li></ol></nav>"
         "</body></html>"});
    members.push_back(
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><package "
         "xmlns=\"http://www.idpf.org/2007/opf\" "
         "version=\"3.0\" unique-identifier=\"id\"><metadata "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<dc:identifier id=\"id\">urn:test:" +
             salt + "</dc:identifier><dc:title>Test book " + salt +
             "</dc:title><dc:language>en</dc:language><meta property=\"dcterms:modified\">"
             "2024-01-01T00:00:00Z</meta></metadata><manifest><item id=\"nav\" href=\"nav.xhtml\" "
             "media-type=\"application/xhtml+xml\" properties=\"nav\"/>" +
             manifest + "</manifest><spine>" + spine + "</spine></package>"});
    write_zip(path, members);
}

// A request as the server hands it to the router: the path decoded once, the target raw.
struct FakeRequest {
    // The order of the fields matters, because tests fill them by position, as in {"POST",
    // "/app/change", "{}", {json}}.
    std::string method = "GET";
    std::string target = "/";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Calls the router directly, so httplib's own payload limit and exception handling take no part;
// ServedRouter is for tests that need them.
inline httplib::Response dispatch(const local_server::Router& router, const FakeRequest& fake,
                                  bool with_host = true) {
    httplib::Request request;
    request.method = fake.method;
    request.target = fake.target;
    const auto mark = fake.target.find('?');
    // Without a question mark `mark` is npos and substr takes the whole target. The false leaves a
    // plus alone, since it means a space only in a query. /a%2Fb?x=1 gives the path /a/b and the
    // parameter x.
    request.path = httplib::detail::decode_url(fake.target.substr(0, mark), false);
    if (mark != std::string::npos) {
        httplib::detail::parse_query_text(fake.target.substr(mark + 1), request.params);
    }
    request.body = fake.body;
    if (with_host)
        request.headers.emplace("Host", "127.0.0.1:" + std::to_string(router.identity().port));
    // The headers are a multimap, so a Host given here would stand beside the one above and not
    // replace it. Pass `with_host` as false to send another.
    for (const auto& [name, value] : fake.headers) request.headers.emplace(name, value);
    httplib::Response response;
    router.dispatch(request, response);
    // A handler may leave the status to the server, which answers 200 without a range.
    if (response.status == -1) response.status = 200;
    return response;
}

// A router served by httplib on 127.0.0.1 in this process, stopped when dropped.
class ServedRouter {
  public:
    // The order is bind, build, install, listen: `make` needs the bound port for the router's
    // identity, and the handlers must be in place before the thread accepts a request.
    explicit ServedRouter(
        const std::function<std::unique_ptr<local_server::Router>(int port)>& make)
        : port_(server_.bind_to_any_port("127.0.0.1")), router_(make(port_)) {
        router_->install(server_);
        // The constructor returns only once the server is running, so a client can connect at
        // once.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop makes listen_after_bind return, which lets join finish. Destroying a thread that is
    // still joinable would end the program.
    ~ServedRouter() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    local_server::Router& router() { return *router_; }
    httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }

  private:
    // Members are initialised in this order, which the constructor relies on: `port_` comes from
    // binding `server_`, and `router_` is made from `port_`.
    httplib::Server server_;
    int port_;
    std::unique_ptr<local_server::Router> router_;
    std::thread thread_;
};

}  // namespace lexivore::testing
