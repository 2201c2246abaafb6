/*
 * Makes the reader for the engine in the settings and holds the parts around it: the wrapped
 * library error, the queue of encoded rows and the early connect. Rows enter the queue already
 * encoded and leave in the same order for a RowStore. An early connect runs on its own thread; its
 * outcome is read only after that thread is joined.
 */
#include "data/engine/native/native_engines.h"

#include "data/core/text.h"

#include <arpa/inet.h>

namespace ax1::native {

std::unique_ptr<NativeReader> NativeReader::create(const Settings& settings) {
    if (settings.engine == Engine::SQLite) return sqliteReader(settings.sqlite, settings.identity);
    return postgresReader(settings.postgres, settings.identity);
}

EDBEngineError libraryError(std::string sqlState, long native, std::string text) {
    return odbc::engineError(SQL_ERROR, {DiagRecord{std::move(sqlState), native, std::move(text)}});
}

void RowSpill::add(const std::string& encoded) {
    bytes_ += encoded;
    ends_.push_back(bytes_.size());
}

// ends_ keeps where each row stops in bytes_, so a row starts where the one before it ended: rows
// of 5 and 3 bytes give ends 5 and 8, and the second is bytes 5 to 7.
size_t RowSpill::moveInto(RowStore& rows, size_t maxRows) {
    size_t moved = 0;
    for (; moved < maxRows && next_ < ends_.size(); ++moved, ++next_) {
        const size_t begin = next_ == 0 ? 0 : ends_[next_ - 1];
        scratch_.assign(bytes_, begin, ends_[next_] - begin);
        rows.appendEncoded(scratch_);
    }
    // next_ must return to 0 together with ends_, since it indexes it; the buffers' memory is
    // given back too.
    if (empty()) {
        bytes_.clear();
        bytes_.shrink_to_fit();
        ends_.clear();
        ends_.shrink_to_fit();
        next_ = 0;
    }
    return moved;
}

const char* identityQuery(Engine engine) {
    if (engine == Engine::SQLite)
        return "SELECT file FROM pragma_database_list WHERE name = 'main'";
    return "SELECT current_database() || '|' || current_user || '|' || "
           "coalesce(host(inet_server_addr()), '') || '|' || "
           "coalesce(inet_server_port()::text, '') || '|' || "
           "extract(epoch FROM pg_postmaster_start_time())::text || '|' || "
           "current_setting('search_path')";
}

// The thread uses reader_ and connected_ at once, so thread_ has to stay the last member declared:
// members are initialised in that order. An exception leaving the thread would end the program,
// hence the catch of everything.
ConnectingReader::ConnectingReader(const Settings& settings)
    : reader_(NativeReader::create(settings)), cancel_(reader_->canceller()),
      drop_(reader_->dropper()), thread_([this] {
          try {
              connected_ = reader_->connect();
          } catch (...) {
              connected_ = false; // cancelled: the read goes through the driver, if at all
          }
      }) {}

ConnectingReader::~ConnectingReader() {
    if (thread_.joinable()) {
        // Not taken: whatever the connect waits for ends now.
        cancel();
        (void)drop_();
        thread_.join();
    }
}

void ConnectingReader::wait() {
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<NativeReader> ConnectingReader::take() {
    wait();
    if (!connected_) reader_.reset();
    return std::move(reader_);
}

void ConnectingReader::cancel() noexcept {
    cancel_();
}

bool earlyConnectable(const Settings& settings) {
    if (settings.engine != Engine::PostgreSQL) return false;
    std::string hosts;
    for (const auto& [key, value] : settings.postgres.libpq) {
        if (key == "hostaddr" && !value.empty()) return true;
        if (key == "host") hosts = value;
    }
    // With "localhost,db" the first pass takes "localhost" and moves to 10, the second finds "db"
    // and answers false. The <= lets an empty list through as one empty host, which is accepted.
    for (size_t at = 0; at <= hosts.size();) {
        const size_t end = std::min(hosts.find(',', at), hosts.size());
        const std::string host = hosts.substr(at, end - at);
        unsigned char address[16];
        const bool fine = host.empty() || host[0] == '/' || host[0] == '@' ||
                          sameText(host, "localhost") ||
                          inet_pton(AF_INET, host.c_str(), address) == 1 ||
                          inet_pton(AF_INET6, host.c_str(), address) == 1;
        if (!fine) return false;
        at = end + 1;
    }
    return true;
}

} // namespace ax1::native
