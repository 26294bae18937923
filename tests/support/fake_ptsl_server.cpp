#include "support/fake_ptsl_server.h"

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "core/base/error.h"
#include "ptsl.grpc.pb.h"

namespace vellora::test {

struct FakePtslServer::Service final : public ::ptsl::PTSL::Service {
  grpc::Status SendGrpcRequest(grpc::ServerContext* context, const ::ptsl::Request* request,
                               ::ptsl::Response* response) override {
    FakeAnswer next;
    {
      std::lock_guard lock(mutex);
      received.push_back({request->header().command(), request->header().version(),
                          request->header().session_id(), request->header().task_id(),
                          request->request_body_json()});
      arrived.notify_all();
      auto& queue = scripts[request->header().command()];
      if (queue.empty() && playing) {
        grpc::Status played_status = play_session(*request, *response);
        if (!stall_played) return played_status;
        stall_played = false;
        next.stall = true;
      }
      if (!queue.empty()) {
        next = queue.front();
        if (queue.size() > 1) queue.erase(queue.begin());
      } else if (request->header().command() == 70 && !next.stall) {
        next = answer(3, R"({"session_id":"fake-session"})");
      }
    }
    bool fails = next.stall || next.grpc_error != 0 || next.status == 4;
    if (!fails) write_made_file(request->header().command(), request->request_body_json());
    if (next.stall) {
      std::unique_lock lock(mutex);
      while (!stopping && !context->IsCancelled()) arrived.wait_for(lock, std::chrono::milliseconds(10));
      return grpc::Status(grpc::StatusCode::CANCELLED, "stalled call ended");
    }
    if (next.grpc_error != 0) {
      return grpc::Status(static_cast<grpc::StatusCode>(next.grpc_error), "scripted failure");
    }
    if (next.status) {
      response->mutable_header()->set_status(*next.status);
      response->mutable_header()->set_task_id(next.task_id);
    }
    response->set_response_body_json(next.body);
    response->set_response_error_json(next.error);
    return grpc::Status::OK;
  }

  // Answers from the played session; called with the lock held.
  grpc::Status play_session(const ::ptsl::Request& request, ::ptsl::Response& response) {
    using nlohmann::json;
    const int32_t command = request.header().command();
    json body = json::parse(request.request_body_json(), nullptr, /*allow_exceptions=*/false);
    auto text = [](const json& object, const char* key) -> std::string {
      if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) return "";
      return object.at(key).get<std::string>();
    };
    auto finished = [&](const json& answer) {
      response.mutable_header()->set_status(3);
      response.set_response_body_json(answer.is_null() ? std::string() : answer.dump());
      return grpc::Status::OK;
    };
    const bool changes = command == 0 || command == 1 || command == 2 || command == 18 || command == 19 ||
                         command == 28 || command == 71;
    if (changes) {
      switch (behaviour) {
        case FakeBehaviour::does_it:
          break;
        case FakeBehaviour::claims_only:
          return finished(nullptr);
        case FakeBehaviour::garbage:
          response.mutable_header()->set_status(3);
          response.set_response_body_json("<completed>\xff{");
          return grpc::Status::OK;
        case FakeBehaviour::dies:
          return grpc::Status(grpc::StatusCode::UNAVAILABLE, "Socket closed");
        case FakeBehaviour::hangs:
          stall_played = true;
          return grpc::Status::OK;
      }
    }
    std::filesystem::path open(played.open);
    switch (command) {
      case 70:
        return finished({{"session_id", "fake-session"}});
      case 43:
        if (played.open.empty()) {
          response.mutable_header()->set_status(4);
          response.set_response_error_json(R"({"errors":[{"command_error_message":"No session is open"}]})");
          return grpc::Status::OK;
        }
        return finished({{"session_path", {{"path", played.open}}}});
      case 42:
        return finished({{"session_name", open.stem().string()}});
      case 35:
        return finished({{"sample_rate", "SR_48000"}});
      case 69: {
        json list = json::array();
        for (const auto& name : played.memory_locations) list.push_back({{"name", name}});
        return finished({{"memory_locations", list}});
      }
      case 3: {
        json list = json::array();
        for (const auto& name : played.tracks) list.push_back({{"name", name}, {"type", "TT_Audio"}});
        return finished({{"track_list", list}});
      }
      case 82:
        return finished({{"in_time", "00:00:01:00"}});
      case 71:
        played.memory_locations.push_back(text(body, "name"));
        return finished(nullptr);
      case 2: {
        const json& files =
            body.is_object() && body.contains("audio_data") ? body["audio_data"]["file_list"] : json::array();
        for (const auto& file : files) {
          if (file.is_string() && std::filesystem::is_regular_file(file.get<std::string>()))
            played.tracks.push_back(std::filesystem::path(file.get<std::string>()).stem().string());
        }
        return finished(nullptr);
      }
      case 18:
        if (!played.open.empty()) std::ofstream(played.open, std::ios::app) << "saved\n";
        return finished(nullptr);
      case 1:
        played.open = text(body, "session_path");
        return finished(nullptr);
      case 19:
      case 28:
      case 0: {
        write_made_file_locked(command, request.request_body_json());
        if (command == 19) {
          played.open =
              (std::filesystem::path(text(body, "session_location")) / (text(body, "session_name") + ".ptx"))
                  .string();
        }
        return finished(nullptr);
      }
      default:
        return finished(nullptr);
    }
  }

  void write_made_file(int32_t command, const std::string& body_text) {
    std::lock_guard lock(mutex);
    write_made_file_locked(command, body_text);
  }

  void write_made_file_locked(int32_t command, const std::string& body_text) {
    if (!writes_files) return;
    auto body = nlohmann::json::parse(body_text, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object()) return;
    auto text = [](const nlohmann::json& object, const char* key) -> std::string {
      if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) return "";
      return object.at(key).get<std::string>();
    };
    std::filesystem::path file;
    if (command == 0) {
      std::string name = text(body, "session_name");
      file = std::filesystem::path(text(body, "session_location")) / name / (name + ".ptx");
    } else if (command == 19) {
      file = std::filesystem::path(text(body, "session_location")) / (text(body, "session_name") + ".ptx");
    } else if (command == 28) {
      const auto& location = body.contains("location_info") ? body.at("location_info") : nlohmann::json();
      file = std::filesystem::path(text(location, "directory")) / (text(body, "file_name") + ".wav");
    } else {
      return;
    }
    if (!file.is_absolute()) return;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file) << "made by the stand-in for Pro Tools";
  }

  std::mutex mutex;
  bool writes_files = true;
  bool playing = false;
  bool stall_played = false;
  FakeSession played;
  FakeBehaviour behaviour = FakeBehaviour::does_it;
  std::condition_variable arrived;
  std::map<int32_t, std::vector<FakeAnswer>> scripts;
  std::vector<ReceivedRequest> received;
  bool stopping = false;
};

FakeAnswer answer(int32_t status, std::string body, std::string error) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.error = std::move(error);
  return a;
}

FakeAnswer task_started(std::string task_id, int32_t status) {
  FakeAnswer a;
  a.status = status;
  a.task_id = std::move(task_id);
  return a;
}

FakePtslServer::FakePtslServer() : service_(std::make_unique<Service>()) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) throw std::runtime_error("the fake scripting server could not start");
}

FakePtslServer::~FakePtslServer() {
  stop();
}

std::string FakePtslServer::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void FakePtslServer::script(int32_t command, std::vector<FakeAnswer> answers) {
  std::lock_guard lock(service_->mutex);
  service_->scripts[command] = std::move(answers);
}

void FakePtslServer::write_files(bool on) {
  std::lock_guard lock(service_->mutex);
  service_->writes_files = on;
}

void FakePtslServer::play(FakeSession session) {
  std::lock_guard lock(service_->mutex);
  service_->playing = true;
  service_->played = std::move(session);
}

void FakePtslServer::behave(FakeBehaviour behaviour) {
  std::lock_guard lock(service_->mutex);
  service_->behaviour = behaviour;
}

FakeSession FakePtslServer::session() {
  std::lock_guard lock(service_->mutex);
  return service_->played;
}

void FakePtslServer::switch_to(const std::string& open) {
  std::lock_guard lock(service_->mutex);
  service_->played.open = open;
}

std::vector<ReceivedRequest> FakePtslServer::requests() {
  std::lock_guard lock(service_->mutex);
  return service_->received;
}

std::vector<int32_t> FakePtslServer::commands() {
  std::vector<int32_t> out;
  for (const auto& r : requests()) out.push_back(r.command);
  return out;
}

bool FakePtslServer::wait_for_requests(size_t count) {
  std::unique_lock lock(service_->mutex);
  return service_->arrived.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return service_->received.size() >= count; });
}

void FakePtslServer::stop() {
  if (!server_) return;
  {
    std::lock_guard lock(service_->mutex);
    service_->stopping = true;
  }
  service_->arrived.notify_all();
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
  server_.reset();
}

namespace {

int bound_loopback_socket(sockaddr_in& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  return fd;
}

}  // namespace

std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return error_text(e);
  }
  return "(no failure)";
}

int closed_port() {
  sockaddr_in addr;
  int fd = bound_loopback_socket(addr);
  // A port the kernel just handed out and nobody listens on: connecting is refused.
  ::close(fd);
  return ntohs(addr.sin_port);
}

SilentListener::SilentListener() {
  sockaddr_in addr;
  fd_ = bound_loopback_socket(addr);
  // The kernel completes connections into the backlog; nobody ever reads or writes them.
  if (::listen(fd_, 16) != 0) {
    ::close(fd_);
    throw std::runtime_error("listen failed");
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SilentListener::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

}  // namespace vellora::test
