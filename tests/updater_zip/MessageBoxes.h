#pragma once
// Internal to these tests: answers every message box of this process with OK from a second
// thread while the test thread sits in it, and keeps their texts (the zip component's own box
// included).
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>

class TRespostaMensagens {
public:
  TRespostaMensagens();
  TRespostaMensagens(const TRespostaMensagens&) = delete;
  TRespostaMensagens& operator=(const TRespostaMensagens&) = delete;

  // Title and text of each box answered since the last call, as "title: text\n" lines.
  std::string Lidas();

private:
  void Vigiar(const std::stop_token& parar);

  std::mutex trava_;
  std::string lidas_;
  std::jthread vigia_;
};
