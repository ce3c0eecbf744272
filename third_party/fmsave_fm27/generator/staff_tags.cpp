// The managed club's staff job tags as a user would enter them on the dashboard: coaches on one or
// two training areas, a set-piece coach, the support staff by their duty, and one physio left
// untagged. Written beside the save as staff_job_tags.json (staff id as text -> duty).
#include <nlohmann/json.hpp>

#include "world.hpp"

namespace fmsave::gen {

fmk::Json staff_job_tags_json(const World& w) {
  // Duties of the club's coaches, in the order they appear; further coaches are plain coaches.
  static const char* const kCoachDuties[] = {"Attacking", "Coach: Ball Control", "Defending", "Set-piece coach",
                                             "Coach"};
  std::vector<const StaffMember*> physios;
  fmk::Json jobs = fmk::Json::object();
  size_t coaches = 0;
  for (const StaffMember& s : w.staff) {
    if (s.club != w.managed_club) continue;
    const std::string id = std::to_string(s.uid);
    switch (s.job) {
      case J_Chairman: jobs[id] = "Chairman"; break;
      case J_DirectorOfFootball: jobs[id] = "Director of Football"; break;
      case J_TechnicalDirector: jobs[id] = "Technical Director"; break;
      case J_Manager: jobs[id] = "Manager"; break;
      case J_AssistantManager: jobs[id] = "Tactical; Defending"; break;
      case J_Coach: jobs[id] = coaches < std::size(kCoachDuties) ? kCoachDuties[coaches] : "Coach"; ++coaches; break;
      case J_FitnessCoach: jobs[id] = "Fitness coach; Strength; Quickness"; break;
      case J_GoalkeepingCoach:
        jobs[id] = "Goalkeeping coach | Goalkeeping Shot Stopping | Goalkeeping Handling and Distribution";
        break;
      case J_Physio: physios.push_back(&s); break;
      case J_SportsScientist: jobs[id] = "Sports scientist"; break;
      case J_Scout: jobs[id] = "Scout"; break;
      case J_ChiefScout: jobs[id] = "Chief Scout"; break;
      case J_Analyst: jobs[id] = "Analyst"; break;
      case J_HeadOfYouthDevelopment: jobs[id] = "Head of Youth Development"; break;
      case J_YouthCoach: jobs[id] = "Youth Coach"; break;
      default: break;
    }
  }
  // Every physio but the last is tagged; the last one's duty is not recorded.
  for (size_t i = 0; i + 1 < physios.size(); ++i) jobs[std::to_string(physios[i]->uid)] = "Physio";
  return fmk::Json{{"staff_jobs", std::move(jobs)}};
}

}  // namespace fmsave::gen
