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
      if (!queue.empty()) {
        next = queue.front();
        if (queue.size() > 1) queue.erase(queue.begin());
      } else if (request->header().command() == 70) {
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

  void write_made_file(int32_t command, const std::string& body_text) {
    {
      std::lock_guard lock(mutex);
      if (!writes_files) return;
    }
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
