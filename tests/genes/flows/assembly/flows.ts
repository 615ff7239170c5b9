// This file is auto-generated. Do not edit directly.
import * as Orlune from "@orlune/sdk/assembly/index";

// Flows are read from flow folder and generated into this file during gene build process.

export const Flows: Orlune.FlowClass[] = [];

function __initFlows(): void {
	// greeting.orlune.gene.flow
	{
		let f0 = new Orlune.FlowClass();
		f0.Version = "MS4yLjA=";
		f0.Name = "R3JlZXRpbmcgRmxvdw==";
		f0.Description = "R3LDvMOfdCBqZWRlbiBHYXN0IOKAlCBhdWYgRGV1dHNjaCwg5pel5pys6KqeIHVuZCDwn5iA";
		f0.FlowDefinition = "ewogICJuYW1lIjogIiBHcmVldGluZyBGbG93ICIsCiAgImRlc2NyaXB0aW9uIjogIkdyw7zDn3QgamVkZW4gR2FzdCDigJQgYXVmIERldXRzY2gsIOaXpeacrOiqniB1bmQg8J+YgCIsCiAgInZlcnNpb24iOiAiMS4yLjAiLAogICJibG9ja3MiOiBbCiAgICB7CiAgICAgICJuYW1lIjogImd1ZXN0IiwKICAgICAgImRlc2NyaXB0aW9uIjogIkRlciBOYW1lIGRlcyBHYXN0ZXMuIiwKICAgICAgInR5cGUiOiAiSW5wdXQgQ2hhbm5lbCBCbG9jayIsCiAgICAgICJwYXJhbWV0ZXJzIjogbnVsbAogICAgfSwKICAgIHsKICAgICAgIm5hbWUiOiAiZ3JlZXRpbmciLAogICAgICAiZGVzY3JpcHRpb24iOiAiRGllIEJlZ3LDvMOfdW5nLiIsCiAgICAgICJ0eXBlIjogIk91dHB1dCBDaGFubmVsIEJsb2NrIiwKICAgICAgInBhcmFtZXRlcnMiOiBudWxsCiAgICB9CiAgXSwKICAiY29ubmVjdGlvbnMiOiBbCiAgICB7CiAgICAgICJmcm9tX2Jsb2NrIjogImd1ZXN0IiwKICAgICAgInRvX2Jsb2NrcyI6IFsKICAgICAgICAiZ3JlZXRpbmciCiAgICAgIF0sCiAgICAgICJ0eXBlIjogMjAwMDcKICAgIH0KICBdLAogICJpbnB1dHMiOiBbCiAgICAiZ3Vlc3QiCiAgXSwKICAib3V0cHV0cyI6IFtdLAogICJwcm92aWRlcnMiOiBudWxsCn0=";
		Flows.push(f0);
	}

	// untitled.orlune.gene.flow
	{
		let f1 = new Orlune.FlowClass();
		f1.Version = "MC4wLjA=";
		f1.Name = "VW5uYW1lZCBGbG93";
		f1.Description = "Tm8gZGVzY3JpcHRpb24gcHJvdmlkZWQu";
		f1.FlowDefinition = "ewogICJuYW1lIjogIiAgIiwKICAiZGVzY3JpcHRpb24iOiAiIiwKICAidmVyc2lvbiI6ICIiLAogICJibG9ja3MiOiBbXSwKICAiY29ubmVjdGlvbnMiOiBbXSwKICAiaW5wdXRzIjogW10sCiAgIm91dHB1dHMiOiBbXSwKICAicHJvdmlkZXJzIjogbnVsbAp9";
		Flows.push(f1);
	}
}

// Initialize and register flows at module load time.
__initFlows();
Orlune.Module.Flows = Flows;
