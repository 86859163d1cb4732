// nginx with its RTMP module on a free loopback port, recording every published stream into
// a directory ("record all"), for as long as the object lives.
#pragma once

#include <string>

#include "ServerProcess.h"
#include "TestKit.h"

class NginxRtmp {
 public:
  bool Start() {
    m_port = testkit::FreeLoopbackPort();
    testkit::MakeDirs(m_dir / "rec");
    std::string conf = testkit::WriteFile(
        m_dir / "nginx.conf",
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + m_dir / "nginx.pid" +
            ";\nerror_log stderr info;\n"
            "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
            "events { worker_connections 64; }\n"
            "rtmp { server { listen 127.0.0.1:" +
            std::to_string(m_port) +
            "; application live { live on; record all; record_unique off; record_path " + m_dir / "rec" +
            "; } } }\n");
    return m_process.Start({"nginx", "-e", "stderr", "-p", m_dir.path(), "-c", conf}) && m_process.WaitForPort(m_port);
  }
  int Port() const { return m_port; }
  // The recording of a stream name.
  std::string Recording(const std::string& stream) const { return m_dir / ("rec/" + stream + ".flv"); }
  std::string Log() const { return m_process.Output(); }

 private:
  testkit::TempDir m_dir;
  testkit::ServerProcess m_process;
  int m_port = 0;
};
