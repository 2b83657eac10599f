#pragma once
// The card's names that the simulated world uses as its own: the far ends speak R2 through the same OpenR2
// wrapper and channel device as the card, and make and hear the same audio blocks and tones.
#include "platform/card/Alaw.h"
#include "platform/card/AudioBlock.h"
#include "platform/card/AudioClip.h"
#include "platform/card/Card.h"
#include "platform/card/CardPort.h"
#include "platform/card/ChannelDevice.h"
#include "platform/card/Goertzel.h"
#include "platform/card/PortMap.h"
#include "platform/card/R2Endpoint.h"
#include "platform/card/ResultCodes.h"
#include "platform/card/Scheduler.h"
#include "platform/card/ToneDetector.h"

namespace kelthar::sim {

namespace alaw = card::alaw;
using card::AudioClip;
using card::Block;
using card::code;
using card::BlockMixer;
using card::Card;
using card::CardPort;
using card::CardView;
using card::PortView;
using card::ChannelDevice;
using card::ClipError;
using card::ClipLibrary;
using card::DecodedBlock;
using card::DeviceChannel;
using card::GoertzelFilter;
using card::Heard;
using card::idleBlock;
using card::isIdle;
using card::kBlockSamples;
using card::kResultTexts;
using card::kSampleRate;
using card::kTickMs;
using card::kTickUs;
using card::LinearBlock;
using card::R2Context;
using card::R2Endpoint;
using card::R2Listener;
using card::R2Trace;
using card::Result;
using card::Scheduler;
using card::TimerGeneration;
using card::ToneDetector;

}  // namespace kelthar::sim
