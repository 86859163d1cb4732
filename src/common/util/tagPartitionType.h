// Which recording partition a storage path is for.
#pragma once

enum tagPartitionType {
  ePartitionData = 0,
  ePartitionAlarm = 1,
  ePartitionPOS = 2,
};
