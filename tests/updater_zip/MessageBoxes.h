#pragma once
// Internal to these tests: answers every message box of this process with OK from a second
// thread while the test thread sits in it, and keeps their texts.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class TRespostaMensagens {
public:
  TRespostaMensagens();
  ~TRespostaMensagens();
  TRespostaMensagens(const TRespostaMensagens&) = delete;
  TRespostaMensagens& operator=(const TRespostaMensagens&) = delete;

  // Title and text of each box answered since the last call, as "title: text\n" lines.
  std::string Lidas();

private:
  void Vigiar();

  std::atomic<bool> parar_{false};
  std::mutex trava_;
  std::string lidas_;
  std::thread vigia_;
};
