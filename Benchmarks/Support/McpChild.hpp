#pragma once

// One zavri-mcp process on a store, talked to over pipes as an agent's client talks to it:
// one request line out, one reply line back. Its standard error goes to a file of the
// caller's choosing, so that a child that ends early can say why.

#include <cerrno>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zavri::Bench {

class McpChild {
public:
    // Starts `program --db storePath` with HOME set to `home` and nothing else in its
    // environment, so no setting of the user's reaches it.
    McpChild(const std::string& program, const std::string& storePath, const std::string& home,
             const std::string& errorLog = "/dev/null") {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        std::string name = program, flag = "--db", path = storePath;
        char* argv[] = {name.data(), flag.data(), path.data(), nullptr};
        std::string homeVariable = "HOME=" + home;
        char* envp[] = {homeVariable.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) {
            ::close(in_);
            ::close(out_);
            in_ = out_ = -1;
            pid_ = -1;
            throw std::runtime_error("cannot start " + program + ": " + std::to_string(rc));
        }
    }
    ~McpChild() {
        finish();
        if (out_ >= 0) ::close(out_);
    }
    McpChild(const McpChild&) = delete;
    McpChild& operator=(const McpChild&) = delete;

    pid_t pid() const { return pid_; }

    // Sends one line and returns its reply line, valid until the next call.
    const std::string& roundTrip(const std::string& line) {
        send(line);
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                reply_.assign(buffer_, 0, nl);
                buffer_.erase(0, nl + 1);
                return reply_;
            }
            // A child that stops answering ends the run with a message rather than
            // hanging it.
            pollfd readable{out_, POLLIN, 0};
            const int ready = ::poll(&readable, 1, kReplyTimeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) throw std::runtime_error("zavri-mcp gave no reply within 10 minutes");
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("zavri-mcp closed its output");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Sends one line that gets no reply (a notification).
    void send(const std::string& line) {
        const std::string data = line + "\n";
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("zavri-mcp closed its input");
            done += static_cast<size_t>(n);
        }
    }

    // Keeps the process on one processor.
    void pin(int cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (::sched_setaffinity(pid_, sizeof set, &set) != 0)
            throw std::runtime_error("cannot pin zavri-mcp to processor " + std::to_string(cpu));
    }

    // Closes its input, as a client that is done does, and waits for it to end. Returns
    // its wait status (that of the first call, when called again).
    int finish() {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
        if (pid_ > 0) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        return status_;
    }

private:
    static constexpr int kReplyTimeoutMs = 600 * 1000;

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = 0;
    std::string buffer_;
    std::string reply_;
};

} // namespace zavri::Bench
