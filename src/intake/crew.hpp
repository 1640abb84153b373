// A fixed set of threads for jobs cut into shares, one share per thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace matriline {

// A fixed set of threads that run one job at a time, each thread with its
// own share number; the calling thread takes share 0. The threads wait
// between jobs, so that a job per chunk does not start threads each time.
class Crew {
 public:
  // Up to `threads` in all, the calling thread included: fewer when the
  // system gives no more.
  explicit Crew(unsigned threads);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Runs job(t) for every share t and waits for all; raises the first
  // exception a share threw.
  void run(const std::function<void(unsigned)>& job);

  // The usual number of threads for a crew: up to 8, as the machine has.
  static unsigned usual_size();

 private:
  void attempt(unsigned t, const std::function<void(unsigned)>& job);
  void serve(unsigned t);

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  unsigned pending_ = 0;
  bool stop_ = false;
  std::vector<std::exception_ptr> failures_;
};

}  // namespace matriline
